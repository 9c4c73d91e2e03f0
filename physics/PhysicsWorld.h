// The process's one physics SDK and scene: start-up, the per-frame step, shutdown.
#pragma once

#include "nx/NxPhysics.h"

#include <cstdint>

struct SceneDescription;

/// The SDK instance; null until initPhysics creates it, and if that fails.
extern NxPhysicsSDK* physicsSDK;
/// The only scene; null until initPhysics creates it, and if that fails.
extern NxScene* physicsScene;
/// The device timer's real time, in milliseconds, at the previous clock reading.
extern std::uint32_t lastFrameTime;

/// Seconds of real time since the previous reading (modulo 2^32 ms); records the reading.
float elapsedSeconds();

/// Seconds from the millisecond reading `earlier` to `now`, across the timer's wrap-around.
float secondsBetween(std::uint32_t earlier, std::uint32_t now);

/// Creates the SDK and scene (gravity, flags and sub-steps of `scene`), sets the default material to
/// `scene`'s, opens cooking, primes the clock and runs one empty step. Needs `device`.
void initPhysics(const SceneDescription& scene);

/// initPhysics with the program's own scene.
void initPhysics();

/// Advances the scene by the real time since the previous step, waits for the results and
/// moves every registered PhysXNode to its actor's pose. Only while physicsScene is set.
void stepPhysics();

/// The part of stepPhysics after the clock reading: simulate `seconds`, flush, wait for
/// the rigid-body results, update the bindings. The benchmark drives it with a fixed clock.
void advancePhysics(float seconds);

/// Closes cooking and releases the scene and the SDK, whichever exist.
void shutdownPhysics();
