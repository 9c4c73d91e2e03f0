// The benchmark's landing figures: how deep contacts sink during the pile's run, and how one
// flat crate lands on a cooked slab and on the plane (--landing).
#pragma once

#include "Figures.h"

class NxScene;
class btDiscreteDynamicsWorld;

/// The deepest penetration among the contacts that `world`'s last collision pass found, in
/// scene units; 0 when nothing penetrates.
float deepestPenetration(btDiscreteDynamicsWorld& world);
/// The same for an SDK scene, read through its internals; only while no step is pending.
float deepestPenetration(NxScene& scene);

/// Stands a tower of 20 crates on the plane for 20 s (its top's height, its largest sway
/// and tilt, whether it sleeps), then drops one flat crate from 100, 1000 and 3000 units onto a cooked slab and onto the plane
/// and adds, per drop, the largest sideways speed, the largest tilt, the distance from the
/// landing spot after 20 s, the lowest the crate's centre got (at rest it is 20) and its
/// first bounce against e^2 h; last the largest gap at which a crate thrown at 1500, 3000 or
/// 6000 units/s turns back off the plane or sets a resting crate moving.
void measureLandings(Report& report);
