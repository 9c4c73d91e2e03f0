// The media gate on ".x" bytes: whatever it passes, the engine's loader loads without
// opening a file, into exactly the triangles the gate counted, and the program's next steps
// (planar mapping, octree node, gathering) take it.
#include "support/NullDevice.h"
#include "world/Level.h"
#include "world/media/GateMeshes.h"

#include <irrlicht.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace irr;

namespace {

// Created once and shared by every input, so each run has to take its node and mesh out again
// before it returns.
IrrlichtDevice* engine = nullptr;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    engine = createNullDevice();
    check(engine != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxMeshFileBytes)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    std::string reason;
    MeshFileFacts facts;
    if (!checkMeshBytes(bytes, reason, &facts))
        return 0;

    video::IVideoDriver* driver = engine->getVideoDriver();
    scene::ISceneManager* sceneManager = engine->getSceneManager();
    const u32 textures = driver->getTextureCount();
    // The file reads straight from `bytes`, which must outlive it; the final false keeps the
    // engine from freeing the vector's memory on drop.
    io::IReadFile* file = engine->getFileSystem()->createMemoryReadFile(
        bytes.data(), static_cast<s32>(bytes.size()), "fuzz.x", false);
    scene::IAnimatedMesh* mesh = sceneManager->getMesh(file);
    file->drop();
    check(mesh != nullptr);
    // A texture named in the mesh and loaded by the engine would raise this count, which shows
    // that a file was opened.
    check(driver->getTextureCount() == textures);

    scene::IMesh* frame = mesh->getMesh(0, 255, -1, -1);
    check(frame != nullptr);
    u32 triangles = 0;
    // Materials can split a mesh over several buffers, so their triangles are summed: buffers of 6
    // and 12 indices give 2 + 4 = 6.
    for (u32 b = 0; b < frame->getMeshBufferCount(); ++b)
        triangles += frame->getMeshBuffer(b)->getIndexCount() / 3;
    check(triangles == facts.triangles);

    sceneManager->getMeshManipulator()->makePlanarTextureMapping(frame, 0.01f);
    scene::IMeshSceneNode* node = sceneManager->addOctreeSceneNode(frame, nullptr, -1, 256, false);
    check(node != nullptr);
    core::array<NxVec3> vertices;
    core::array<u32> indices;
    gatherMeshGeometry(frame, core::vector3df(12, 12, 12), vertices, indices);
    for (u32 i = 0; i < indices.size(); ++i)
        check(indices[i] < vertices.size());

    node->remove();
    // The cache finds meshes by file name, and every input is called "fuzz.x"; left in place, this
    // mesh would be returned for the next input without parsing its bytes.
    sceneManager->getMeshCache()->removeMesh(mesh);
    return 0;
}
