// What the fuzz targets share: the real level cooked as the program cooks it, and the
// repairs that let mutated bytes past the checksums to the checks behind them.
#pragma once

#include "nx/NxPhysics.h"

#include <cstdint>
#include <vector>

/// The level from the media folder, gathered at the program's scale and cooked into bytes.
/// Opens cooking and a null-driver device for the call. Empty when the level cannot be read.
std::vector<NxU8> cookedLevelBytes();

/// A closed cube of 12 triangles, cooked: a small seed.
std::vector<NxU8> cookedCubeBytes();

/// Rewrites the checksum of cooked-mesh bytes where the header's counts put it; false when
/// the bytes are too short for the layout their header names.
bool resealCookedMesh(std::vector<NxU8>& bytes);

/// Gives pmap bytes the mesh fingerprint of `real` (a pmap of the mesh) and a fresh
/// checksum; false when either is too short for a header.
bool resealPMap(std::vector<NxU8>& bytes, const std::vector<NxU8>& real);
