#include "world/Level.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysicsWorld.h"
#include "world/media/LoadChecked.h"
#include "world/MemoryStreams.h"
#include "world/PMapCache.h"
#include "world/SurfaceColours.h"

#include <irrlicht.h>


using namespace irr;

namespace {

// Bytes per vertex of each layout the engine has; 0 for a layout it does not.
u32 vertexStride(video::E_VERTEX_TYPE type)
{
    switch (type) {
    case video::EVT_STANDARD:
        return sizeof(video::S3DVertex);
    case video::EVT_2TCOORDS:
        return sizeof(video::S3DVertex2TCoords);
    case video::EVT_TANGENTS:
        return sizeof(video::S3DVertexTangents);
    }
    // gatherMeshGeometry takes 0 as the sign to leave the buffer out.
    return 0;
}

} // namespace

void gatherMeshGeometry(scene::IMesh* mesh, const core::vector3df& scale,
                        core::array<NxVec3>& vertices, core::array<u32>& indices)
{
    u32 vertexBase = 0;
    for (u32 b = 0; b < mesh->getMeshBufferCount(); ++b) {
        scene::IMeshBuffer* buffer = mesh->getMeshBuffer(b);
        const u32 vertexCount = buffer->getVertexCount();
        const u32 indexCount = buffer->getIndexCount();
        const u32 stride = vertexStride(buffer->getVertexType());
        // A buffer whose vertices cannot be read is left out whole, so that the vertex base
        // keeps matching the vertex list.
        if (stride == 0)
            continue;

        const u8* vertex = static_cast<const u8*>(buffer->getVertices());
        for (u32 v = 0; v < vertexCount; ++v, vertex += stride) {
            // Every layout begins with its position.
            const core::vector3df& pos = *reinterpret_cast<const core::vector3df*>(vertex);
            vertices.push_back(NxVec3(pos.X * scale.X, pos.Y * scale.Y, pos.Z * scale.Z));
        }

        // getIndices returns a 16-bit pointer whatever the width, so the type must be asked first
        // and the pointer recast for 32-bit indices.
        if (buffer->getIndexType() == video::EIT_32BIT) {
            const u32* index = reinterpret_cast<const u32*>(buffer->getIndices());
            for (u32 i = 0; i < indexCount; ++i)
                indices.push_back(index[i] + vertexBase);
        } else {
            const u16* index = buffer->getIndices();
            for (u32 i = 0; i < indexCount; ++i)
                indices.push_back(static_cast<u32>(index[i]) + vertexBase);
        }
        // Raised only after the buffer's indices are written: with buffers of 4 and 3 vertices,
        // index 2 of the second becomes 6.
        vertexBase += vertexCount;
    }
}

NxActor* createTriangleMeshActor(scene::IMesh* mesh, const char* cacheFileName,
                                 unsigned int pmapDensity, const core::vector3df& position,
                                 const core::vector3df& scale, bool dynamic)
{
    if (!mesh)
        return nullptr;
    // Without a physics world there is nothing to cook for; no file is touched.
    if (!physicsSDK || !physicsScene)
        return nullptr;

    core::array<NxVec3> vertices;
    core::array<u32> indices;
    gatherMeshGeometry(mesh, scale, vertices, indices);

    // The descriptor only points into the two arrays, so they must stay unchanged until the
    // cooking is done.
    NxTriangleMeshDesc meshDesc;
    meshDesc.numVertices = vertices.size();
    // Three indices make a triangle: 36 indices give 12.
    meshDesc.numTriangles = indices.size() / 3;
    meshDesc.pointStrideBytes = sizeof(NxVec3);
    meshDesc.triangleStrideBytes = 3 * sizeof(u32);
    meshDesc.points = vertices.const_pointer();
    meshDesc.triangles = indices.const_pointer();

    // The cooked bytes never touch the disk: cooker and SDK meet in memory.
    MemoryWriteBuffer cooked;
    if (!NxCookTriangleMesh(meshDesc, cooked))
        return nullptr;
    // Reads straight from the write buffer's block, so `cooked` must outlive the reader.
    MemoryReadBuffer cookedReader(cooked.block, cooked.written);
    NxTriangleMesh* triangleMesh = physicsSDK->createTriangleMesh(cookedReader);
    if (!triangleMesh)
        return nullptr;

    attachPMap(cacheFileName, pmapDensity, *triangleMesh);

    const NxReal kDynamicMeshDensity = 30;
    const NxReal kDynamicMeshAngularDamping = 1.5f;
    NxTriangleMeshShapeDesc shapeDesc;
    shapeDesc.meshData = triangleMesh;
    NxBodyDesc bodyDesc;
    bodyDesc.angularDamping = kDynamicMeshAngularDamping;
    NxActorDesc actorDesc;
    actorDesc.globalPose.t = NxVec3(position.X, position.Y, position.Z);
    actorDesc.shapes.pushBack(&shapeDesc);
    // An actor without a body is static, so density and body are filled in only for a dynamic one.
    if (dynamic) {
        actorDesc.density = kDynamicMeshDensity;
        actorDesc.body = &bodyDesc;
    }

    // The cooked mesh holds its own copy of the geometry.
    indices.clear();
    vertices.clear();

    NxActor* actor = physicsScene->createActor(actorDesc);
    // The list holds the address of a local shape descriptor, so it is emptied before that goes
    // out of scope.
    actorDesc.shapes.clear();
    return actor;
}

NxActor* createLevel(const SceneDescription& level)
{
    const s32 kMinimalPolysPerNode = level.levelMinimalPolysPerNode;

    scene::ISceneManager* sceneManager = device->getSceneManager();
    scene::IAnimatedMesh* levelMesh = loadCheckedMesh(level.levelFile);
    // A missing, refused or unloadable level builds nothing, and leaves the cache file alone.
    if (!levelMesh)
        return nullptr;
    scene::IMesh* frame0 = levelMesh->getMesh(0, 255, -1, -1);
    if (!frame0)
        return nullptr;

    sceneManager->getMeshManipulator()->makePlanarTextureMapping(frame0,
                                                                 level.levelTexelsPerUnit);

    scene::IMeshSceneNode* node =
        sceneManager->addOctreeSceneNode(frame0, nullptr, -1, kMinimalPolysPerNode, false);
    if (node) {
        node->setName(kLevelNodeName);
        node->setScale(level.levelScale);
        node->setPosition(level.levelPosition);
        node->getMaterial(0).Lighting = false;
        node->getMaterial(0).NormalizeNormals = true;
        node->getMaterial(0).setTexture(0,
                                        loadCheckedTexture(level.levelTexture));
        // Without its texture the level would be white on the floor: a colour of its own.
        for (u32 m = 0; m < node->getMaterialCount(); ++m)
            colourIfUntextured(node->getMaterial(m), kUntexturedLevelColour);
    }

    return createTriangleMeshActor(frame0, level.pmapCacheFile, level.pmapDensity,
                                   level.levelPosition, level.levelScale, false);
}

void createLevel() { createLevel(SceneDescription()); }
