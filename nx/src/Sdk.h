// The SDK object: owns its scenes and triangle meshes.
#pragma once

#include "nx/NxPhysics.h"

#include <memory>
#include <vector>

namespace nx {

class SceneImpl;
class TriangleMeshImpl;

class PhysicsSdkImpl final : public NxPhysicsSDK {
public:
    PhysicsSdkImpl();
    ~PhysicsSdkImpl() override;

    NxScene* createScene(const NxSceneDesc& desc) override;
    void releaseScene(NxScene& scene) override;
    NxU32 getNbScenes() const override { return static_cast<NxU32>(scenes_.size()); }
    NxTriangleMesh* createTriangleMesh(const NxStream& stream) override;
    bool releaseTriangleMesh(NxTriangleMesh& mesh) override;
    NxU32 getNbTriangleMeshes() const override { return static_cast<NxU32>(meshes_.size()); }
    // In nx/src/DebugRender.cpp.
    bool setParameter(NxParameter parameter, NxReal value) override;
    NxReal getParameter(NxParameter parameter) const override;
    void release() override;

    /// Waits until none of the SDK's scenes is stepping.
    void waitIdle();
    /// The SDK's own mesh behind `mesh`, or null for one it does not own.
    TriangleMeshImpl* findMesh(const NxTriangleMesh* mesh) const;

private:
    NxReal parameters_[NX_PARAMS_NUM_VALUES] = {};
    // Scenes go first: their shapes still hold meshes.
    std::vector<std::unique_ptr<TriangleMeshImpl>> meshes_;
    std::vector<std::unique_ptr<SceneImpl>> scenes_;
};

} // namespace nx
