// createTriangleMesh over arbitrary stream bytes, read through MemoryReadBuffer as the level
// routine reads them: bad bytes give null, and any mesh it accepts is safe to use.
#include "FuzzSupport.h"

#include "base/SceneDescription.h"
#include "base/Vectors.h"

#include "nx/src/TriangleMesh.h"
#include "world/MemoryStreams.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

NxPhysicsSDK* sdk = nullptr;
NxScene* scene = nullptr;

// An accepted mesh: its pmap, a static actor of it and a crate dropped onto it for a few steps.
void useMesh(NxTriangleMesh& mesh)
{
    const auto& impl = static_cast<const nx::TriangleMeshImpl&>(mesh);
    const NxU32 kPMapDensity = 6;
    NxPMap pmap;
    if (NxCreatePMap(pmap, mesh, kPMapDensity)) {
        mesh.loadPMap(pmap);
        NxReleasePMap(pmap);
    }

    NxTriangleMeshShapeDesc meshShape;
    meshShape.meshData = &mesh;
    NxActorDesc levelDesc;
    levelDesc.shapes.pushBack(&meshShape);
    NxActor* level = scene->createActor(levelDesc);

    // One of the demo's crates, by the one recipe, at the middle of the mesh's bounds.
    const SceneDescription described;
    const NxVec3 lo = impl.boundsMin(), hi = impl.boundsMax();
    NxActor* crate =
        createBoxActor(*scene, described, crateAt(described, toIrr((lo + hi) * 0.5f)));
    for (int step = 0; step < 3; ++step) {
        scene->simulate(1.0f / 60);
        scene->flushStream();
        scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    }
    if (crate)
        scene->releaseActor(*crate);
    if (level)
        scene->releaseActor(*level);
    if (!sdk->releaseTriangleMesh(mesh))
        std::abort(); // no shape uses it any more
}

void readMesh(const std::vector<NxU8>& bytes)
{
    MemoryReadBuffer reader(bytes.data(), static_cast<NxU32>(bytes.size()));
    if (NxTriangleMesh* mesh = sdk->createTriangleMesh(reader))
        useMesh(*mesh);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    NxSceneDesc desc;
    desc.gravity.set(0, -100, 0);
    desc.flags = 0; // inline steps: one thread for the fuzzer
    scene = sdk ? sdk->createScene(desc) : nullptr;
    if (!scene)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<NxU8> bytes(data, data + size);
    readMesh(bytes);
    // The same bytes with a correct checksum reach the count, index and BVH checks.
    if (resealCookedMesh(bytes))
        readMesh(bytes);
    return 0;
}
