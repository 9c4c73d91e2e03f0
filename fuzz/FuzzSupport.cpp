#include "FuzzSupport.h"

#include "base/SceneDescription.h"
#include "nx/src/Checksums.h"
#include "nx/src/CookedFormat.h"
#include "nx/src/PMapFormat.h"
#include "world/Level.h"
#include "world/MemoryStreams.h"

#include <irrlicht.h>

#include <cstring>
#include <string>

#ifndef CRATEFALL_MEDIA_DIR
#error "CRATEFALL_MEDIA_DIR must name the media folder"
#endif

namespace {

std::vector<NxU8> cook(const std::vector<NxVec3>& points, const std::vector<NxU32>& triangles)
{
    NxTriangleMeshDesc desc;
    desc.numVertices = static_cast<NxU32>(points.size());
    desc.numTriangles = static_cast<NxU32>(triangles.size() / 3);
    desc.pointStrideBytes = sizeof(NxVec3);
    desc.triangleStrideBytes = 3 * sizeof(NxU32);
    desc.points = points.data();
    desc.triangles = triangles.data();
    NxInitCooking();
    MemoryWriteBuffer out;
    const bool cooked = NxCookTriangleMesh(desc, out);
    NxCloseCooking();
    if (!cooked)
        return {};
    return std::vector<NxU8>(out.block, out.block + out.written);
}

NxU32 get32(const NxU8* p)
{
    NxU32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put32(NxU8* p, NxU32 v) { std::memcpy(p, &v, sizeof v); }

} // namespace

std::vector<NxU8> cookedLevelBytes()
{
    const SceneDescription scene;
    irr::SIrrlichtCreationParameters params;
    params.DriverType = irr::video::EDT_NULL;
    params.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(params);
    if (!device)
        return {};
    std::vector<NxU8> bytes;
    const std::string levelPath = std::string(CRATEFALL_MEDIA_DIR "/") + scene.levelFile;
    irr::scene::IAnimatedMesh* level = device->getSceneManager()->getMesh(levelPath.c_str());
    if (level && level->getMesh(0)) {
        irr::core::array<NxVec3> vertices;
        irr::core::array<irr::u32> indices;
        gatherMeshGeometry(level->getMesh(0), scene.levelScale, vertices, indices);
        bytes = cook(std::vector<NxVec3>(vertices.const_pointer(),
                                         vertices.const_pointer() + vertices.size()),
                     std::vector<NxU32>(indices.const_pointer(),
                                        indices.const_pointer() + indices.size()));
    }
    device->drop();
    return bytes;
}

std::vector<NxU8> cookedCubeBytes()
{
    std::vector<NxVec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.emplace_back(i & 1 ? 10.0f : -10.0f, i & 2 ? 10.0f : -10.0f,
                             i & 4 ? 10.0f : -10.0f);
    const std::vector<NxU32> faces = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return cook(corners, faces);
}

bool resealCookedMesh(std::vector<NxU8>& bytes)
{
    // The header's counts say where the arrays end and the BVH size and blob lie.
    if (bytes.size() < nx::kCookedHeaderBytes)
        return false;
    const std::uint64_t vertices = get32(&bytes[nx::kCookedVertexCountAt]);
    const std::uint64_t triangles = get32(&bytes[nx::kCookedTriangleCountAt]);
    const std::uint64_t bvhSizeAt = nx::kCookedHeaderBytes + nx::kCookedVertexBytes * vertices +
                                    nx::kCookedTriangleBytes * triangles;
    if (bvhSizeAt + nx::kCookedBvhSizeBytes > bytes.size())
        return false;
    const std::uint64_t crcAt = bvhSizeAt + nx::kCookedBvhSizeBytes + get32(&bytes[bvhSizeAt]);
    if (crcAt + nx::kCookedCrcBytes > bytes.size())
        return false;
    put32(&bytes[crcAt], nx::crc32Of(bytes.data(), crcAt));
    return true;
}

bool resealPMap(std::vector<NxU8>& bytes, const std::vector<NxU8>& real)
{
    namespace pmap = nx::pmap;
    if (bytes.size() < pmap::kHeaderBytes + pmap::kCrcBytes || real.size() < pmap::kHeaderBytes)
        return false;
    std::memcpy(&bytes[pmap::kFingerprintAt], &real[pmap::kFingerprintAt],
                pmap::kFingerprintBytes);
    const std::size_t crcAt = pmap::crcAt(bytes.size());
    pmap::put32(&bytes[crcAt], nx::crc32Of(bytes.data(), crcAt));
    return true;
}
