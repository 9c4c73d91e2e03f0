#include "nx/src/Limits.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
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
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            NxReal dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += pose.M.m[i][k] * pose.M.m[j][k];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > kOrthonormalTolerance)
                return false;
        }
    }
    // Orthonormal with determinant -1 is a mirror: Bullet would turn its shapes inside out.
    const NxReal(&m)[3][3] = pose.M.m;
    const double determinant = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                               double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
                               double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
    return determinant > 0;
}

bool normalisedPlane(const NxVec3& normal, NxReal d, NxPlane* unit)
{
    if (!normal.isFinite() || !std::isfinite(d))
        return false;
    const double length =
        std::sqrt(double(normal.x) * normal.x + double(normal.y) * normal.y +
                  double(normal.z) * normal.z);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    const double distance = d / length;
    if (!(std::fabs(distance) <= kMaxPlaneDistance))
        return false;
    if (unit) {
        unit->normal.set(static_cast<NxReal>(normal.x / length),
                         static_cast<NxReal>(normal.y / length),
                         static_cast<NxReal>(normal.z / length));
        unit->d = static_cast<NxReal>(distance);
    }
    return true;
}

bool isSimulableMass(btScalar mass, const btVector3& moments, const btVector3& reach)
{
    if (!(mass >= kMinMass && mass <= kMaxMass))
        return false;
    for (int axis = 0; axis < 3; ++axis) {
        // The reach from an axis is the extent across the other two.
        const double across2 = double(reach[(axis + 1) % 3]) * reach[(axis + 1) % 3] +
                               double(reach[(axis + 2) % 3]) * reach[(axis + 2) % 3];
        const double moment = moments[axis];
        if (!(moment >= kMinInertiaShare * mass * across2 && moment <= kMaxInertia))
            return false;
    }
    return true;
}

double boundedSubSteps(double steps, int bodies)
{
    const double most = std::max(1.0, std::floor(kMaxBodySubSteps / std::max(bodies, 1)));
    return std::min(steps, most);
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
