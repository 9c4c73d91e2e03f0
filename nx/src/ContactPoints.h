// What the box contacts share: the choice of the four points that span a contact patch, and
// the closest points of two edges.
#pragma once

#include "nx/src/Assert.h"

#include <LinearMath/btVector3.h>

namespace nx {

/// The most points one of our box manifolds keeps.
constexpr int kMostManifoldPoints = 4;

/// The spread weight for points of one face or of faces lying flat together: a hundredth of
/// a unit of depth weighs as much as a unit of spread, so depth decides and spread breaks the
/// ties of a face lying flat.
constexpr btScalar kFlatFaceSpreadWeight = 0.01f;

/// Picks at most four of `count` points so that they span them: the deepest (with
/// `spreadWeight` > 0, depth less that weight times the distance from the points' middle, so
/// among equally deep ones the farthest out), the farthest from it, and the farthest on
/// either side of the line through those two, seen along the first one's normal. Writes the
/// picked indices to `picked` in that order and returns how many; with four points or fewer
/// they are all picked, in order. `point(i)`, `distance(i)` and `normal(i)` read point i.
template <class PointAt, class DistanceAt, class NormalAt>
int pickSpanningPoints(int count, const PointAt& point, const DistanceAt& distance,
                       const NormalAt& normal, btScalar spreadWeight,
                       int picked[kMostManifoldPoints])
{
    if (count <= kMostManifoldPoints) {
        for (int i = 0; i < count; ++i)
            picked[i] = i;
        return count;
    }
    btVector3 middle(0, 0, 0);
    if (spreadWeight > 0) {
        for (int i = 0; i < count; ++i)
            middle += point(i);
        middle /= static_cast<btScalar>(count);
    }
    auto score = [&](int i) {
        return spreadWeight > 0 ? distance(i) - spreadWeight * (point(i) - middle).length()
                                : distance(i);
    };
    int pick[kMostManifoldPoints] = {0, -1, -1, -1};
    for (int i = 1; i < count; ++i)
        if (score(i) < score(pick[0]))
            pick[0] = i;
    const btVector3 first = point(pick[0]);
    btScalar far = 0;
    for (int i = 0; i < count; ++i) {
        const btScalar d = (point(i) - first).length2();
        if (d > far) {
            far = d;
            pick[1] = i;
        }
    }
    if (pick[1] >= 0) {
        const btVector3 line = point(pick[1]) - first;
        const btVector3 along = normal(pick[0]);
        btScalar most = 0, least = 0;
        for (int i = 0; i < count; ++i) {
            const btScalar side = line.cross(point(i) - first).dot(along);
            if (side > most) {
                most = side;
                pick[2] = i;
            } else if (side < least) {
                least = side;
                pick[3] = i;
            }
        }
    }
    int n = 0;
    for (int i : pick)
        if (i >= 0)
            picked[n++] = i;
    NX_ASSERT(n >= 1 && n <= kMostManifoldPoints);
    return n;
}

/// The closest points of the segments p0-p1 and q0-q1.
void closestOnSegments(const btVector3& p0, const btVector3& p1, const btVector3& q0,
                       const btVector3& q1, btVector3& onP, btVector3& onQ);

} // namespace nx
