// The state of play on one world: what restartPile returns to, the thrown crates, the pause,
// slow motion and the grab, with the constants that bound them.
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
    std::vector<float> thrownHalfExtents; ///< each thrown crate's size, as it was thrown
    /// The largest thrown crate's half extent since startPlay: a throw starts clear of it.
    float largestThrownHalfExtent = 0;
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

