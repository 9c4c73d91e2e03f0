#include "nx/src/Material.h"

#include "nx/src/Scene.h"

#include <cmath>

namespace nx {

void MaterialImpl::setRestitution(NxReal value)
{
    if (!std::isfinite(value) || value < 0 || value > 1)
        return;
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    restitution_ = value;
    scene_.applyMaterial();
}

void MaterialImpl::setStaticFriction(NxReal value)
{
    // Bullet has one Coulomb coefficient (the dynamic one); this one is only kept.
    if (!std::isfinite(value) || value < 0)
        return;
    const SceneLock lock = scene_.lockCalls();
    staticFriction_ = value;
}

void MaterialImpl::setDynamicFriction(NxReal value)
{
    if (!std::isfinite(value) || value < 0)
        return;
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    dynamicFriction_ = value;
    scene_.applyMaterial();
}

NxReal MaterialImpl::getRestitution() const
{
    const SceneLock lock = scene_.lockCalls();
    return restitution_;
}

NxReal MaterialImpl::getStaticFriction() const
{
    const SceneLock lock = scene_.lockCalls();
    return staticFriction_;
}

NxReal MaterialImpl::getDynamicFriction() const
{
    const SceneLock lock = scene_.lockCalls();
    return dynamicFriction_;
}

} // namespace nx
