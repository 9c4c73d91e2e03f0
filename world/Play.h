// Playing with the pile: crates thrown from the camera, the columns restarted, the physics
// paused and advanced one sub-step at a time. The program's receiver calls these on key
// presses; tests call them directly.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <cstddef>
#include <vector>

class PhysXNode;

/// Speed of a thrown crate along the camera's view, in scene units per second.
constexpr float kThrowSpeed = 1500;
/// Spin of a thrown crate, tumbling forward about the camera's horizontal axis, in radians
/// per second.
constexpr float kThrowSpin = 2;
/// How far in front of the camera a thrown crate starts, in scene units (eye to the plane
/// of the centre, across the view): far enough that from the start view the new crate
/// covers a small part of the 800 x 600 view, not most of it (play_test's
/// ThrowsOfOneFrameStartApartInFrontOfWhatTheEyeSees holds it within 120 x 120 pixels).
constexpr float kThrowStartDistance = 200;
/// Thrown crates that can exist; a throw beyond them reuses the oldest one.
constexpr std::size_t kMaxThrownCrates = 200;
/// The speed of the physics in slow motion, as a share of real time.
constexpr float kSlowMotionScale = 0.25f;
/// The fastest a dragged crate is pulled, in scene units per second (the throw's speed,
/// which the contacts are made to stop).
constexpr float kMaxDragSpeed = kThrowSpeed;
/// The nearest and farthest a grab point may be put from the eye, in scene units.
constexpr float kMinGrabDistance = 80;
constexpr float kMaxGrabDistance = 5000;

/// The play of one world: what restartPile returns to, the thrown crates, the pause, slow
/// motion and the grab. buildWorld starts one in the world it returns; tests make their own.
struct PlayState {
    SceneDescription scene;              ///< the thrown crates' (their size, density, texture)
    float throwSpeed = kThrowSpeed;      ///< of the next throw, in scene units per second
    /// The largest half extent of a column crate's box: a throw starts clear of it.
    float largestBoxHalfExtent = 0;
    std::vector<PhysXNode*> columnCrates;
    std::vector<NxMat34> startPoses;     ///< one per column crate; unused where it has no actor
    std::vector<PhysXNode*> thrown;      ///< oldest first
    std::size_t nextThrow = 0;           ///< the slot of thrown that the next throw takes
    bool paused = false;
    bool slow = false;
    // The grab: the crate, the ray its grab point lies on, the point's distance along it,
    // and where the crate's centre lies from that point (kept in the world's axes).
    PhysXNode* grabbed = nullptr;
    NxVec3 eye, dir;
    float distance = 0;
    NxVec3 centreFromPoint;
};

/// Starts `play` afresh: remembers `columnCrates` and their actors' present poses as the
/// poses restartPile returns them to, and `scene` for the crates thrown. buildWorld calls it
/// with its scene and the crates it built.
void startPlay(PlayState& play, const SceneDescription& scene,
               const std::vector<PhysXNode*>& columnCrates);

/// Throws a crate (the size, density, damping and texture of `play.scene`) from the active
/// camera along its view at `play.throwSpeed`, spinning slightly: a new one while fewer than
/// kMaxThrownCrates exist, otherwise the oldest. It starts kThrowStartDistance ahead on the
/// view's axis; where a crate lies there (a throw of the same frame, or one made while
/// paused) it starts beside it instead, across the view, so no two overlap; and a start
/// behind what a ray from the eye meets first (a wall, the floor, a crate) moves in front of
/// it. Its node takes the actor's pose at once, so the next frame draws it.
/// Returns its binding, registered in `physXNodes`; null without a physics scene or camera.
PhysXNode* throwCrate(PlayState& play);

/// The thrown crates' bindings, oldest first, at most kMaxThrownCrates. They stay registered
/// in `physXNodes`; one with a null Actor has left the world (restartPile) and its node is
/// hidden until a throw reuses it.
const std::vector<PhysXNode*>& thrownCrates(const PlayState& play);

/// How many thrown crates are in the world now.
std::size_t thrownCratesInWorld(const PlayState& play);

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

/// Grabs the crate that the ray from `eye` along `dir` meets first: none when the ray meets
/// the level or the floor first, or nothing. The grab point is where the ray met it; the
/// crate is pulled so that this point follows the ray at that distance. Returns its
/// binding, or null; a crate grabbed before is let go first.
PhysXNode* grabCrate(PlayState& play, const NxVec3& eye, const NxVec3& dir);

/// The ray the grab point lies on from now on (the camera's, as it moves and turns).
void aimGrab(PlayState& play, const NxVec3& eye, const NxVec3& dir);

/// Moves the grab point `units` farther along the ray (nearer when negative), within
/// kMinGrabDistance and kMaxGrabDistance of the eye.
void moveGrabPoint(PlayState& play, float units);

/// The grab point now: on the aimed ray, at the grab distance, but never beyond what a ray
/// from the eye meets of the level or the floor (in front of it by the crate's half
/// diagonal). Zero without a grab.
NxVec3 grabTarget(const PlayState& play);

/// The distance of the grab point from the eye; 0 without a grab.
float grabDistance(const PlayState& play);

/// Lets the grabbed crate go, moving as it moves; nothing without one.
void releaseGrab(PlayState& play);

/// The grabbed crate's binding, or null.
PhysXNode* grabbedCrate(const PlayState& play);

