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

/// One axis-aligned box, from corner `lo` to corner `hi`.
struct BoxBounds {
    NxVec3 lo, hi;
};

/// Cooks closed, outward-wound boxes as one mesh (8 corners and two triangles a face each).
inline std::vector<NxU8> cookBoxesTriangles(const std::vector<BoxBounds>& boxes)
{
    const NxU32 faces[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                           2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    std::vector<NxVec3> corners;
    std::vector<NxU32> triangles;
    for (const BoxBounds& box : boxes) {
        const NxU32 first = static_cast<NxU32>(corners.size());
        for (int i = 0; i < 8; ++i)
            corners.emplace_back(i & 1 ? box.hi.x : box.lo.x, i & 2 ? box.hi.y : box.lo.y,
                                 i & 4 ? box.hi.z : box.lo.z);
        for (NxU32 index : faces)
            triangles.push_back(first + index);
    }
    return cookPackedTriangles(corners.data(), static_cast<NxU32>(corners.size()),
                               triangles.data(), static_cast<NxU32>(triangles.size() / 3));
}

/// Cooks the closed, outward-wound box from `lo` to `hi` (8 corners, two triangles a face).
inline std::vector<NxU8> cookBoxTriangles(const NxVec3& lo, const NxVec3& hi)
{
    return cookBoxesTriangles({{lo, hi}});
}
