/*
 * Plain tests and one clamp on poses, vectors and bodies, which keep no state and return their
 * verdict or result to the caller.
 */
#include "nx/src/Limits.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>

namespace nx {

bool isRigidPose(const NxMat34& pose)
{
    constexpr NxReal kOrthonormalTolerance = 1e-3f;
    if (!pose.isFinite())
        return false;
    if (std::fabs(pose.t.x) > kMaxCoordinate || std::fabs(pose.t.y) > kMaxCoordinate ||
        std::fabs(pose.t.z) > kMaxCoordinate)
        return false;
    // Row i dotted with row j must give 1 when i equals j and 0 otherwise; a row stretched by 1%
    // gives 1.0201 and fails.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            NxReal dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += pose.M.m[i][k] * pose.M.m[j][k];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > kOrthonormalTolerance)
                return false;
        }
    }
    return true;
}

NxVec3 clampedMagnitude(const NxVec3& v, NxReal most)
{
    // In double: the square of a large float component overflows a float.
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (length <= most)
        return v;
    // A zero vector has returned above for any non-negative `most`, so this never divides by zero;
    // (3, 4, 0) with `most` 1 becomes (0.6, 0.8, 0).
    const double scale = most / length;
    return NxVec3(static_cast<NxReal>(v.x * scale), static_cast<NxReal>(v.y * scale),
                  static_cast<NxReal>(v.z * scale));
}

bool withinBodyBounds(const btRigidBody& body)
{
    btVector3 centre;
    btScalar radius = 0;
    body.getCollisionShape()->getBoundingSphere(centre, radius);
    // Offset plus radius is the sphere's farthest reach from the body's origin, whichever way the
    // body turns.
    return std::isfinite(radius) && centre.length() + radius <= kMaxBodyRadius;
}

} // namespace nx
