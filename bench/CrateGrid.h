// Where the crates start: the program's six columns, and the same grid extended for more.
#pragma once

#include <vector3d.h>

#include <vector>

/// Centres of `count` crates, column by column, each column bottom up. The first 300 are
/// the program's own six columns; further columns of 50 stand on the same 70-unit grid,
/// ring by ring around the first ones, their lowest crate at y = 790.
std::vector<irr::core::vector3df> cratePositions(int count);
