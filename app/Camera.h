// The first-person camera's reach and keys beyond the engine's own: it never goes below the
// floor or beyond the space the picture is made for, moves with WASD beside the cursor keys,
// rises and sinks with E and Q, and sees as far as the fog ends.
#pragma once

#include <irrTypes.h>
#include <vector3d.h>

namespace irr::scene {
class ICameraSceneNode;
}

/// How far the camera sees, in scene units, and where the fog is whole. The octree node that
/// draws the level culls its parts against the view moved into its own frame, where the
/// level's scale of 12 makes the engine's frustum corners come out too near: the level is
/// drawn only to about 0.6 of this. At 12000 it was lost from 384 of 3000 places in reach,
/// at 20000 from none (tests/unit/picture_test.cpp holds 50 of them).
constexpr irr::f32 kCameraFarValue = 20000;
/// Where the fog begins, in scene units from the eye.
constexpr irr::f32 kFogStart = 2500;
/// The lowest eye height: the eye stays this far above the floor and the ground (the near
/// plane is 1 unit in front of it, so the floor never cuts the picture).
constexpr irr::f32 kEyeMinHeight = 10;
/// The highest eye height.
constexpr irr::f32 kEyeMaxHeight = 5000;
/// How far from the scene's centre (the y axis) the eye may go, in scene units.
constexpr irr::f32 kEyeMaxRadius = 8000;
/// How fast E and Q raise and lower the eye, in scene units per second:
/// the camera's own move speed.
constexpr irr::f32 kRiseSpeed = 500;

/// `eye` moved into the space the camera may reach (above the floor, below the ceiling,
/// within the radius), keeping whatever of it lies inside: a move that would leave slides
/// along the bound instead.
irr::core::vector3df clampedEye(const irr::core::vector3df& eye);

/// Gives `camera` its far value, WASD beside the cursor keys, and an animator after the
/// engine's that rises and sinks with E and Q while the camera is
/// steered and keeps the eye within clampedEye, moving the view's target along. Also turns
/// the fog on for every material drawn in the scene.
void setUpCameraReach(irr::scene::ICameraSceneNode* camera);
