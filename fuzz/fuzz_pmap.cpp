// loadPMap over arbitrary pmap bytes on the real cooked level: bad bytes are refused, and any
// pmap it accepts answers inside/outside and push-out queries within its grid.
#include "FuzzSupport.h"

#include "base/SceneDescription.h"

#include "nx/src/TriangleMesh.h"
#include "world/MemoryStreams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

NxPhysicsSDK* sdk = nullptr;
nx::TriangleMeshImpl* level = nullptr;
std::vector<NxU8> realPMap;

void probe(const nx::TriangleMeshImpl& mesh)
{
    const int kSamplesPerAxis = 5;
    const NxVec3 lo = mesh.boundsMin(), hi = mesh.boundsMax();
    for (int i = 0; i < kSamplesPerAxis * kSamplesPerAxis * kSamplesPerAxis; ++i) {
        const float f[3] = {static_cast<float>(i % kSamplesPerAxis) / (kSamplesPerAxis - 1),
                            static_cast<float>(i / kSamplesPerAxis % kSamplesPerAxis) /
                                (kSamplesPerAxis - 1),
                            static_cast<float>(i / kSamplesPerAxis / kSamplesPerAxis) /
                                (kSamplesPerAxis - 1)};
        const NxVec3 p(lo.x + (hi.x - lo.x) * f[0], lo.y + (hi.y - lo.y) * f[1],
                       lo.z + (hi.z - lo.z) * f[2]);
        NxVec3 outside;
        if (mesh.nearestOutside(p, outside) && mesh.isPointInside(outside))
            std::abort(); // the push-out target must be an outside cell
    }
}

void load(const std::vector<NxU8>& bytes)
{
    NxPMap pmap;
    pmap.dataSize = static_cast<NxU32>(bytes.size());
    // A copy of exactly the input's size, as the cache reader hands it over.
    pmap.data = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty())
        std::memcpy(pmap.data, bytes.data(), bytes.size());
    const bool loaded = level->loadPMap(pmap);
    std::free(pmap.data);
    if (loaded)
        probe(*level);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    const std::vector<NxU8> cooked = cookedLevelBytes();
    MemoryReadBuffer reader(cooked.data(), static_cast<NxU32>(cooked.size()));
    level = sdk ? static_cast<nx::TriangleMeshImpl*>(sdk->createTriangleMesh(reader)) : nullptr;
    NxPMap pmap;
    if (!level || !NxCreatePMap(pmap, *level, SceneDescription().pmapDensity))
        std::abort();
    const auto* bytes = static_cast<const NxU8*>(pmap.data);
    realPMap.assign(bytes, bytes + pmap.dataSize);
    NxReleasePMap(pmap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<NxU8> bytes(data, data + size);
    load(bytes);
    // With the level's fingerprint and a correct checksum the bytes reach the grid checks.
    if (resealPMap(bytes, realPMap))
        load(bytes);
    return 0;
}
