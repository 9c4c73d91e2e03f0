// Cooking packed triangles into bytes, for tests and fuzzers that need a cooked mesh but
// are not about the cooking descriptor itself.
#pragma once

#include "ByteStream.h"
#include "nx/NxPhysics.h"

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
