// The layout of cooked triangle-mesh data, shared by the cooker and the reader.
//
//   u32 magic, u32 version, u32 numVertices, u32 numTriangles,
//   f32 x3 per vertex, u32 x3 per triangle,
//   u32 bvhSize, bvhSize bytes of Bullet's serialised quantized BVH,
//   u32 CRC32 (zlib) of every byte before it.
// All fields little-endian; the BVH blob is Bullet's in-place image for this build.
#pragma once

#include "nx/NxPhysics.h"

namespace nx {

/// "NXCM" as a little-endian dword.
constexpr NxU32 kCookedMeshMagic = 0x4D43584Eu;
/// Bumped whenever the layout or the BVH image changes.
constexpr NxU32 kCookedMeshVersion = 1;
/// Bullet's quantized BVH keys a triangle with 21 bits; stay well inside that.
constexpr NxU32 kMaxCookedTriangles = 1u << 20;
/// Separate vertices per face need up to three per triangle.
constexpr NxU32 kMaxCookedVertices = 3u * kMaxCookedTriangles;

} // namespace nx
