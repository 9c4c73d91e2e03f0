/*
 * Makes seed bytes for the fuzz targets and repairs mutated ones. The cooking functions build
 * geometry, from the level file or from two box corners, and return it cooked. The reseal
 * functions edit the caller's buffer in place, and only once their size checks pass, so a false
 * result leaves the bytes unchanged.
 */
#include "FuzzSupport.h"

#include "base/SceneDescription.h"
#include "nx/src/Checksums.h"
#include "nx/src/CookedFormat.h"
#include "nx/src/PMapFormat.h"
#include "support/CookedBytes.h"
#include "support/NullDevice.h"
#include "world/Level.h"

#include <irrlicht.h>

#include <cstring>
#include <string>

#ifndef CRATEFALL_MEDIA_DIR
#error "CRATEFALL_MEDIA_DIR must name the media folder"
#endif

namespace {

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
    irr::IrrlichtDevice* device = createNullDevice();
    if (!device)
        return {};
    std::vector<NxU8> bytes;
    const std::string levelPath = std::string(CRATEFALL_MEDIA_DIR "/") + scene.levelFile;
    irr::scene::IAnimatedMesh* level = device->getSceneManager()->getMesh(levelPath.c_str());
    if (level && level->getMesh(0)) {
        irr::core::array<NxVec3> vertices;
        irr::core::array<irr::u32> indices;
        gatherMeshGeometry(level->getMesh(0), scene.levelScale, vertices, indices);
        bytes = cookPackedTriangles(vertices.const_pointer(), vertices.size(),
                                    indices.const_pointer(), indices.size() / 3);
    }
    // The device's cache owns the mesh, so the drop waits until the geometry is gathered; a failed
    // load also ends here, with empty bytes.
    device->drop();
    return bytes;
}

std::vector<NxU8> cookedCubeBytes()
{
    return cookBoxTriangles(NxVec3(-10, -10, -10), NxVec3(10, 10, 10));
}

bool resealCookedMesh(std::vector<NxU8>& bytes)
{
    // The header's counts say where the arrays end and the BVH size and blob lie.
    if (bytes.size() < nx::kCookedHeaderBytes)
        return false;
    // Held in 64 bits so that a count near 2^32 times an element size cannot wrap to a small
    // offset and pass the size tests below.
    const std::uint64_t vertices = get32(&bytes[nx::kCookedVertexCountAt]);
    const std::uint64_t triangles = get32(&bytes[nx::kCookedTriangleCountAt]);
    const std::uint64_t bvhSizeAt = nx::kCookedHeaderBytes + nx::kCookedVertexBytes * vertices +
                                    nx::kCookedTriangleBytes * triangles;
    if (bvhSizeAt + nx::kCookedBvhSizeBytes > bytes.size())
        return false;
    // Reads the blob's size from the bytes, which the test above has shown to be present.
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
    // The fingerprint goes in first because the checksum is taken over the finished bytes.
    std::memcpy(&bytes[pmap::kFingerprintAt], &real[pmap::kFingerprintAt],
                pmap::kFingerprintBytes);
    const std::size_t crcAt = pmap::crcAt(bytes.size());
    pmap::put32(&bytes[crcAt], nx::crc32Of(bytes.data(), crcAt));
    return true;
}
