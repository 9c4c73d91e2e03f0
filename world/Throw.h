// Throwing crates from the camera: each throw starts in front of the eye, clear of what is
// there, and flies along the view. A new crate until kMaxThrownCrates exist, then the oldest
// (made anew when it was thrown at another size than `play.scene`'s crates have now).
#pragma once

#include "world/PlayState.h"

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

/// How far a thrown crate's centre must stay from another box's centre (and, halved, from
/// a wall) so that the two cannot overlap however both are turned, in scene units.
float crateClearance(const PlayState& play);
