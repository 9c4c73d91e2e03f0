// Cooking packed triangles (or a whole box) into bytes, for tests and fuzzers that need a
// cooked mesh but are not about the cooking descriptor itself.
#pragma once

#include "nx/NxPhysics.h"
#include "support/ByteStream.h"

#include <vector>

/// Cooks `vertexCount` packed points (three floats each) and `triangleCount` triples of
/// 32-bit indices in a cooking session of its own. Empty when cooking refuses them.
inline std::vector<NxU8> cookPackedTriangles(const void* points, NxU32 vertexCount,
                                             const NxU32* indices, NxU32 triangleCount)
{
    NxTriangleMeshDesc desc;
    desc.numVertices = vertexCount;
    desc.numTriangles = triangleCount;
    desc.pointStrideBytes = 3 * sizeof(float);
    desc.triangleStrideBytes = 3 * sizeof(NxU32);
    desc.points = points;
    desc.triangles = indices;
    ByteStream out;
    NxInitCooking();
    const bool cooked = NxCookTriangleMesh(desc, out);
    NxCloseCooking();
    return cooked ? out.bytes : std::vector<NxU8>();
}

/// Cooks the closed, outward-wound box from `lo` to `hi` (8 corners, two triangles a face).
inline std::vector<NxU8> cookBoxTriangles(const NxVec3& lo, const NxVec3& hi)
{
    NxVec3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i].set(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    const NxU32 triangles[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return cookPackedTriangles(corners, 8, triangles, 12);
}
