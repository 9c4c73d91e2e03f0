// The crates: six columns of textured cubes, each bound to a dynamic box actor.
#pragma once

#include <vector3d.h>

/// One crate centred at `position`: a cube node, a dynamic box actor, a PhysXNode binding.
void createBox(const irr::core::vector3df& position);

/// All 300 crates, column by column, each column bottom up.
void createBoxColumns();
