/*
 * Creates the SDK object and keeps the scenes and triangle meshes it hands out in owning lists, so
 * callers hold plain pointers that die on release. Release calls look objects up by address, and
 * foreign ones change nothing.
 */
#include "nx/src/Sdk.h"

#include "nx/src/Scene.h"
#include "nx/src/TriangleMesh.h"

#include <algorithm>

namespace nx {

PhysicsSdkImpl::PhysicsSdkImpl() = default;

PhysicsSdkImpl::~PhysicsSdkImpl()
{
    scenes_.clear();
    meshes_.clear();
}

NxScene* PhysicsSdkImpl::createScene(const NxSceneDesc& desc)
{
    if (!desc.isValid())
        return nullptr;
    scenes_.push_back(std::make_unique<SceneImpl>(*this, desc));
    return scenes_.back().get();
}

void PhysicsSdkImpl::releaseScene(NxScene& scene)
{
    auto it = std::find_if(scenes_.begin(), scenes_.end(),
                           [&](const auto& owned) { return owned.get() == &scene; });
    if (it != scenes_.end())
        scenes_.erase(it);
}

NxTriangleMesh* PhysicsSdkImpl::createTriangleMesh(const NxStream& stream)
{
    std::unique_ptr<TriangleMeshImpl> mesh = readCookedMesh(stream);
    if (!mesh)
        return nullptr;
    // The owner link lets loadPMap wait for every scene to go idle before it swaps the pmap.
    mesh->setOwner(this);
    meshes_.push_back(std::move(mesh));
    return meshes_.back().get();
}

bool PhysicsSdkImpl::releaseTriangleMesh(NxTriangleMesh& mesh)
{
    auto it = std::find_if(meshes_.begin(), meshes_.end(),
                           [&](const auto& owned) { return owned.get() == &mesh; });
    // False covers both a mesh not in the list and one still in use, which stays owned here.
    if (it == meshes_.end() || (*it)->inUse())
        return false;
    meshes_.erase(it);
    return true;
}

void PhysicsSdkImpl::release() { delete this; }

void PhysicsSdkImpl::waitIdle()
{
    // Finishes running steps without fetching them, so each scene's results stay pending.
    for (const auto& scene : scenes_)
        scene->waitIdle();
}

TriangleMeshImpl* PhysicsSdkImpl::findMesh(const NxTriangleMesh* mesh) const
{
    // Compares addresses only, so `mesh` is never dereferenced.
    for (const auto& owned : meshes_)
        if (owned.get() == mesh)
            return owned.get();
    return nullptr;
}

} // namespace nx

NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator*, NxUserOutputStream*,
                                 const NxPhysicsSDKDesc& desc, NxSDKCreateError* errorCode)
{
    NxSDKCreateError error = NXCE_NO_ERROR;
    // The version is checked first: if the descriptor is invalid too, NXCE_WRONG_VERSION is
    // reported.
    if (sdkVersion != NX_PHYSICS_SDK_VERSION)
        error = NXCE_WRONG_VERSION;
    else if (!desc.isValid())
        error = NXCE_DESCRIPTOR_INVALID;
    if (errorCode)
        *errorCode = error;
    return error == NXCE_NO_ERROR ? new nx::PhysicsSdkImpl() : nullptr;
}
