#include "nx/src/ContactPoints.h"

#include <LinearMath/btMinMax.h>

namespace nx {

void closestOnSegments(const btVector3& p0, const btVector3& p1, const btVector3& q0,
                       const btVector3& q1, btVector3& onP, btVector3& onQ)
{
    const btVector3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
    const btScalar a = d1.length2(), e = d2.length2(), f = d2.dot(r);
    const btScalar c = d1.dot(r), b = d1.dot(d2);
    const btScalar denominator = a * e - b * b;
    btScalar s = denominator > SIMD_EPSILON * a * e ? btClamped((b * f - c * e) / denominator,
                                                                btScalar(0), btScalar(1))
                                                    : btScalar(0);
    btScalar t = e > 0 ? (b * s + f) / e : 0;
    if (t < 0 || t > 1) {
        t = btClamped(t, btScalar(0), btScalar(1));
        s = a > 0 ? btClamped((b * t - c) / a, btScalar(0), btScalar(1)) : 0;
    }
    onP = p0 + d1 * s;
    onQ = q0 + d2 * t;
}

} // namespace nx
