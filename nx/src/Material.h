// The scene's one material: its coefficients, pushed into the scene's collision objects.
#pragma once

#include "nx/NxPhysics.h"

namespace nx {

class SceneImpl;

/// The scene's one material (index 0).
class MaterialImpl final : public NxMaterial {
public:
    explicit MaterialImpl(SceneImpl& scene) : scene_(scene) {}
    ~MaterialImpl() override = default;

    NxU16 getMaterialIndex() const override { return 0; }
    void setRestitution(NxReal value) override;
    NxReal getRestitution() const override;
    void setStaticFriction(NxReal value) override;
    NxReal getStaticFriction() const override;
    void setDynamicFriction(NxReal value) override;
    NxReal getDynamicFriction() const override;

    /// The coefficients without taking the scene's lock, for a call that holds it.
    NxReal restitution() const { return restitution_; }
    NxReal friction() const { return dynamicFriction_; }

private:
    SceneImpl& scene_;
    // Bullet's own defaults until the caller sets them.
    NxReal restitution_ = 0;
    NxReal staticFriction_ = 0.5f;
    NxReal dynamicFriction_ = 0.5f;
};

} // namespace nx
