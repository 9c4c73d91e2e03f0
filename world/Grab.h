// Grabbing a crate and dragging it: the crate under a ray is pulled, by its velocity, toward
// a point on the ray (the camera's, as it moves), never into the level.
#pragma once

#include "world/PlayState.h"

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

/// Pulls the grabbed crate so that its grab point reaches grabTarget over the next
/// `seconds`, its spin damped while held; nothing without a grab. stepPlayBy calls it
/// before each step.
void pullGrabbed(const PlayState& play, float seconds);
