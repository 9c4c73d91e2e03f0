// The crates: six columns of textured cubes, each bound to a dynamic box actor.
#pragma once

#include "nx/NxPhysics.h"

#include <vector3d.h>

/// One crate centred at `position`: a cube node, a dynamic box actor, a PhysXNode binding.
void createBox(const irr::core::vector3df& position);

/// A crate's dynamic box actor (size, density and damping of `sceneDescription`), axis-aligned
/// and at rest at `position`; null without a physics scene or when the scene refuses it.
NxActor* createCrateActor(const irr::core::vector3df& position);

/// The crates of `sceneDescription` (the program's 300), column by column, each bottom up.
void createBoxColumns();
