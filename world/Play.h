// Playing with a scene: its boxes restarted, the physics paused, advanced one sub-step at a
// time or slowed, and each frame's step; throwing (world/Throw.h) and grabbing
// (world/Grab.h), both along the camera's ray (world/CameraRay.h), come with it. The
// program's receiver calls these on key presses; tests call them directly.
#pragma once

#include "world/Grab.h"
#include "world/PlayState.h"
#include "world/Throw.h"

#include <vector>

/// Starts `play` afresh: remembers `columnCrates` and their actors' present poses as the
/// poses restartPile returns them to, and `scene` for the crates thrown. buildWorld calls it
/// with its scene and the crates it built.
void startPlay(PlayState& play, const SceneDescription& scene,
               const std::vector<PhysXNode*>& columnCrates);

/// Every column crate back at its start pose, at rest and awake, so the pile falls again;
/// thrown crates leave the world (actor released, binding kept, node hidden). The level and
/// the cache file are left alone.
void restartPile(PlayState& play);

/// Pauses the physics, or resumes it without owing the time the pause lasted.
void togglePause(PlayState& play);

/// Whether the physics is paused.
bool physicsPaused(const PlayState& play);

/// The frame's step while paused: reads the clock, simulates nothing, copies the poses (so a
/// throw or a restart shows). Only while physicsScene is set.
void holdPhysics();

/// While paused: exactly one sub-step (1/60 s) and the pose copy. Nothing otherwise.
void stepOnce(PlayState& play);

/// Slow motion (kSlowMotionScale of real time) on, or off again.
void toggleSlowMotion(PlayState& play);

/// Whether the physics runs in slow motion.
bool slowMotion(const PlayState& play);

/// The frame's physics: while paused holdPhysics; otherwise the real time since the last
/// step, scaled in slow motion, with the grabbed crate pulled toward its grab point first.
/// Only while physicsScene is set.
void stepPlay(PlayState& play);

/// stepPlay's work after the clock reading, for `realSeconds` of real time (simulating
/// nothing while paused); tests drive it with a fixed clock.
void stepPlayBy(PlayState& play, float realSeconds);
