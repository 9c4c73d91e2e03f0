// The layout of cooked triangle-mesh data, shared by the cooker and the reader.
//
//   u32 magic, u32 version, u32 numVertices, u32 numTriangles,
//   f32 x3 per vertex, u32 x3 per triangle,
//   u32 bvhSize, bvhSize bytes of Bullet's serialised quantized BVH,
//   u32 CRC32 (zlib) of every byte before it.
// All fields little-endian; the BVH blob is Bullet's in-place image for this build.
#pragma once

#include "nx/NxPhysics.h"

#include <cstddef>

namespace nx {

/// "NXCM" as a little-endian dword.
constexpr NxU32 kCookedMeshMagic = 0x4D43584Eu;
/// Bumped whenever the layout or the BVH image changes.
constexpr NxU32 kCookedMeshVersion = 1;
/// Bullet's quantized BVH keys a triangle with 21 bits; stay well inside that.
constexpr NxU32 kMaxCookedTriangles = 1u << 20;
/// Separate vertices per face need up to three per triangle.
constexpr NxU32 kMaxCookedVertices = 3u * kMaxCookedTriangles;

/// Byte offsets of the fixed header's fields; the vertices follow the header.
constexpr std::size_t kCookedMagicAt = 0;
constexpr std::size_t kCookedVersionAt = 4;
constexpr std::size_t kCookedVertexCountAt = 8;
constexpr std::size_t kCookedTriangleCountAt = 12;
constexpr std::size_t kCookedHeaderBytes = 16;
/// Bytes per vertex (three floats) and per triangle (three 32-bit indices).
constexpr std::size_t kCookedVertexBytes = 12;
constexpr std::size_t kCookedTriangleBytes = 12;
/// The BVH size field, and the checksum that closes the data.
constexpr std::size_t kCookedBvhSizeBytes = 4;
constexpr std::size_t kCookedCrcBytes = 4;

} // namespace nx
