#include "nx/src/Material.h"

#include "nx/src/Scene.h"

#include <cmath>

namespace nx {

void MaterialImpl::setRestitution(NxReal value)
{
    if (!std::isfinite(value) || value < 0 || value > 1)
        return;
    scene_.waitIdle();
    restitution_ = value;
    scene_.applyMaterial();
}

void MaterialImpl::setStaticFriction(NxReal value)
{
    // Bullet has one Coulomb coefficient (the dynamic one); this one is only kept.
    if (std::isfinite(value) && value >= 0)
        staticFriction_ = value;
}

void MaterialImpl::setDynamicFriction(NxReal value)
{
    if (!std::isfinite(value) || value < 0)
        return;
    scene_.waitIdle();
    dynamicFriction_ = value;
    scene_.applyMaterial();
}

} // namespace nx
