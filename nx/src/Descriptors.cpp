// isValid() of the descriptors (the triangle-mesh descriptor is checked with cooking).
#include "nx/NxPhysics.h"

#include "nx/src/Limits.h"

#include <cmath>

using nx::isRigidPose;

namespace {

// Decides whether the numbers in a descriptor are usable, without changing them. Checks build on
// each other: the plane, box and mesh shapes start with the common NxShapeDesc test, and an actor
// runs its body's and its shapes' own checks. NaN and infinity are refused here before the sign is
// considered.
bool isFiniteNonNegative(NxReal v) { return std::isfinite(v) && v >= 0; }

} // namespace

bool NxPhysicsSDKDesc::isValid() const { return true; }

bool NxSceneDesc::isValid() const
{
    if (!gravity.isFinite() || !std::isfinite(maxTimestep))
        return false;
    const double g = std::sqrt(double(gravity.x) * gravity.x + double(gravity.y) * gravity.y +
                               double(gravity.z) * gravity.z);
    // The bounds are met by their nearest floats (float(1/60) lies a hair above 1/60).
    constexpr double kFloatSlack = 1e-6;
    const double step = maxTimestep;
    return g <= nx::kMaxGravity &&
           g * step * step <= nx::kMaxGravityPerSubStep * (1 + kFloatSlack) &&
           step >= nx::kMinTimestep * (1 - kFloatSlack) &&
           step <= nx::kMaxTimestep * (1 + kFloatSlack) && maxIter >= 1 &&
           timeStepMethod <= NX_TIMESTEP_INHERIT && threadCount <= kMaxThreadCount;
}

bool NxShapeDesc::isValid() const
{
    return isRigidPose(localPose) && isFiniteNonNegative(density) && isFiniteNonNegative(mass);
}

bool NxPlaneShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && nx::normalisedPlane(normal, d);
}

bool NxBoxShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && dimensions.isFinite() && dimensions.x > 0 &&
           dimensions.y > 0 && dimensions.z > 0;
}

bool NxTriangleMeshShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && meshData != nullptr;
}

bool NxBodyDesc::isValid() const
{
    const NxVec3& inertia = massSpaceInertia;
    return massLocalPose.isFinite() && isRigidPose(massLocalPose) && isFiniteNonNegative(mass) &&
           inertia.isFinite() && inertia.x >= 0 && inertia.y >= 0 && inertia.z >= 0 &&
           linearVelocity.isFinite() && angularVelocity.isFinite() &&
           nx::clampedMagnitude(linearVelocity, nx::kMaxLinearSpeed) == linearVelocity &&
           nx::clampedMagnitude(angularVelocity, nx::kMaxAngularSpeed) == angularVelocity &&
           std::isfinite(wakeUpCounter) && wakeUpCounter >= 0 &&
           isFiniteNonNegative(linearDamping) && isFiniteNonNegative(angularDamping) &&
           std::isfinite(maxAngularVelocity) && std::isfinite(sleepLinearVelocity) &&
           std::isfinite(sleepAngularVelocity) && solverIterationCount >= 1;
}

bool NxActorDesc::isValid() const
{
    if (shapes.empty() || !isRigidPose(globalPose) || !isFiniteNonNegative(density))
        return false;
    // A body's own check accepts zero mass, so the pair is tested here: mass 0 with density 10
    // passes, while zero for both leaves nothing to derive a mass from.
    if (body && (!body->isValid() || (body->mass == 0 && density == 0)))
        return false;
    for (const NxShapeDesc* shape : shapes) {
        if (!shape || !shape->isValid())
            return false;
        // Planes are accepted only in actors without a body.
        if (body && shape->type == NX_SHAPE_PLANE)
            return false;
    }
    return true;
}
