#include "nx/src/BoxTriangle.h"

#include "nx/src/Assert.h"
#include "nx/src/ContactPoints.h"

#include <cmath>

namespace nx {
namespace {

// A box face clipped by a triangle, or a triangle by a box face, has at most seven corners.
constexpr int kMostClipPoints = 8;

// One candidate axis: the box moves along `direction` (box-local, unit) by `penetration` to
// clear the triangle; negative when they are that far apart.
struct Candidate {
    btVector3 direction{0, 0, 0};
    btScalar penetration = 0;
};

btScalar boxRadius(const btVector3& half, const btVector3& axis)
{
    return half.x() * std::fabs(axis.x()) + half.y() * std::fabs(axis.y()) +
           half.z() * std::fabs(axis.z());
}

// The two ways to push the box clear along `axis`, and the shorter one.
Candidate shorterPush(const btVector3& axis, btScalar boxReach, const btVector3 v[3])
{
    btScalar lo = axis.dot(v[0]), hi = lo;
    for (int i = 1; i < 3; ++i) {
        const btScalar t = axis.dot(v[i]);
        lo = std::fmin(lo, t);
        hi = std::fmax(hi, t);
    }
    const btScalar along = hi + boxReach, against = boxReach - lo;
    return along <= against ? Candidate{axis, along} : Candidate{-axis, against};
}

// Keeps the part of the polygon where plane.dot(p) <= offset (Sutherland-Hodgman).
int clipPolygon(btVector3 polygon[kMostClipPoints], int count, const btVector3& plane,
                btScalar offset)
{
    btVector3 kept[kMostClipPoints];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const btVector3& a = polygon[i];
        const btVector3& b = polygon[(i + 1) % count];
        const btScalar da = plane.dot(a) - offset, db = plane.dot(b) - offset;
        if (da <= 0 && n < kMostClipPoints)
            kept[n++] = a;
        if ((da <= 0) != (db <= 0) && n < kMostClipPoints)
            kept[n++] = a + (b - a) * (da / (da - db));
    }
    for (int i = 0; i < n; ++i)
        polygon[i] = kept[i];
    return n;
}

// Keeps at most four of the points, those that span the contact patch (one normal for all).
int reduce(btVector3 points[kMostClipPoints], btScalar distances[kMostClipPoints], int count,
           const btVector3& normal)
{
    int picked[kMostManifoldPoints];
    const int n = pickSpanningPoints(
        count, [&](int i) { return points[i]; }, [&](int i) { return distances[i]; },
        [&](int) { return normal; }, 0, picked);
    btVector3 keptPoints[kMostManifoldPoints];
    btScalar keptDistances[kMostManifoldPoints];
    for (int i = 0; i < n; ++i) {
        keptPoints[i] = points[picked[i]];
        keptDistances[i] = distances[picked[i]];
    }
    for (int i = 0; i < n; ++i) {
        points[i] = keptPoints[i];
        distances[i] = keptDistances[i];
    }
    return n;
}

} // namespace

bool collideBoxTriangle(const btTransform& boxToWorld, const btVector3& half,
                        const ContactTriangle& triangle, btScalar margin,
                        BoxTriangleContact& contact)
{
    const btVector3* corner = triangle.corner;
    contact.count = 0;
    // Everything below is in the box's frame: its centre at the origin, its axes the axes.
    const btVector3 v[3] = {boxToWorld.invXform(corner[0]), boxToWorld.invXform(corner[1]),
                            boxToWorld.invXform(corner[2])};
    btVector3 normal = (v[1] - v[0]).cross(v[2] - v[0]);
    const btScalar area2 = normal.length();
    if (!(area2 > SIMD_EPSILON * (v[1] - v[0]).length2()))
        return false; // a sliver or a point: no face to meet
    normal /= area2;
    const bool fromBehind = normal.dot(v[0]) > 0;
    if (fromBehind && triangle.oneSided)
        return false;
    if (fromBehind)
        normal = -normal;
    bool active[3], activeCorner[3];
    btVector3 beyond[3]; // the neighbours' normals, box-local, as seen from the box's side
    for (int j = 0; j < 3; ++j) {
        active[j] = edgeIsActive(triangle.edge[j], fromBehind);
        activeCorner[j] = cornerIsActive(triangle.cornerKinds[j], fromBehind);
        beyond[j] = boxToWorld.getBasis().transpose() * triangle.neighbourNormal[j];
        if (fromBehind)
            beyond[j] = -beyond[j];
    }

    // Another axis replaces a better one only when it needs this much less push, so a face
    // resting on a face keeps the face's normal through the round-off.
    const btScalar tolerance = 1e-3f * (half.x() + half.y() + half.z());

    Candidate best{normal, boxRadius(half, normal) + normal.dot(v[0])};
    if (best.penetration < -margin)
        return false;
    BoxTriangleContact::Axis axis = BoxTriangleContact::Axis::TriangleFace;
    int bestBoxAxis = 0, bestEdge = 0;

    // Which triangle corners lie furthest along `direction`: the feature that would touch.
    auto supportMask = [&](const btVector3& direction) {
        const btScalar t[3] = {direction.dot(v[0]), direction.dot(v[1]), direction.dot(v[2])};
        const btScalar top = std::fmax(t[0], std::fmax(t[1], t[2]));
        unsigned mask = 0;
        for (int i = 0; i < 3; ++i)
            if (t[i] >= top - tolerance)
                mask |= 1u << i;
        return mask;
    };
    // Each edge's outward direction in the triangle's plane.
    btVector3 outward[3];
    for (int j = 0; j < 3; ++j) {
        outward[j] = (v[(j + 1) % 3] - v[j]).cross(normal);
        if (outward[j].dot(v[(j + 2) % 3] - v[j]) > 0)
            outward[j] = -outward[j];
        outward[j].normalize();
    }
    // Whether `d` leaves the solid across edge j: past the edge on the box's side, and not
    // beyond the face across it (seen end on, between this face's normal and that one's).
    constexpr btScalar kSlack = 1e-3f;
    auto acrossEdge = [&](const btVector3& d, int j) {
        if (d.dot(normal) < -kSlack || d.dot(outward[j]) < -kSlack)
            return false;
        if (beyond[j].isZero())
            return true;
        const btScalar turn = d.dot(normal) * beyond[j].dot(outward[j]) -
                              d.dot(outward[j]) * beyond[j].dot(normal);
        return turn >= -kSlack;
    };
    // A normal other than the face's must come from a real edge or corner and leave the
    // solid there; a real corner's directions are those that leave the triangle past it.
    auto usableAlong = [&](const btVector3& d) {
        const unsigned mask = supportMask(d);
        for (int j = 0; j < 3; ++j) {
            const unsigned ends = 1u << j | 1u << (j + 1) % 3;
            if (mask == ends)
                return active[j] && acrossEdge(d, j);
        }
        for (int i = 0; i < 3; ++i)
            if (mask == 1u << i)
                return activeCorner[i] && d.dot(normal) >= -kSlack &&
                       (d.dot(outward[(i + 2) % 3]) >= -kSlack ||
                        d.dot(outward[i]) >= -kSlack);
        return false; // the whole face: its own normal says it
    };

    Candidate boxFaces[3];
    for (int k = 0; k < 3; ++k) {
        btVector3 axisK(0, 0, 0);
        axisK[k] = 1;
        boxFaces[k] = shorterPush(axisK, half[k], v);
        if (boxFaces[k].penetration < -margin)
            return false;
    }
    Candidate crossings[3][3];
    bool usable[3][3] = {};
    for (int j = 0; j < 3; ++j) {
        const btVector3 edge = v[(j + 1) % 3] - v[j];
        for (int k = 0; k < 3; ++k) {
            btVector3 axisK(0, 0, 0);
            axisK[k] = 1;
            btVector3 a = axisK.cross(edge);
            const btScalar length2 = a.length2();
            if (length2 < 1e-6f * edge.length2())
                continue; // parallel edges: the face axes cover them
            a /= std::sqrt(length2);
            crossings[j][k] = shorterPush(a, boxRadius(half, a), v);
            if (crossings[j][k].penetration < -margin)
                return false;
            usable[j][k] = true;
        }
    }

    for (int k = 0; k < 3; ++k)
        if (boxFaces[k].penetration < best.penetration - tolerance &&
            usableAlong(boxFaces[k].direction)) {
            best = boxFaces[k];
            axis = BoxTriangleContact::Axis::BoxFace;
            bestBoxAxis = k;
        }
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            const Candidate& c = crossings[j][k];
            if (usable[j][k] && c.penetration < best.penetration - tolerance &&
                supportMask(c.direction) == (1u << j | 1u << (j + 1) % 3) && active[j] &&
                acrossEdge(c.direction, j)) {
                best = c;
                axis = BoxTriangleContact::Axis::Edges;
                bestEdge = j;
                bestBoxAxis = k;
            }
        }

    // The box may sit over the face beyond a real edge: a crate hanging over a ledge's rim
    // reaches far into the wall below the rim, yet the ledge's top pushes it out by little.
    // Then the face beyond answers, and this triangle not at all. A face push checks the
    // faces beyond all its edges, an edge's the one beyond it, a corner's those of its edges.
    const unsigned feature = axis == BoxTriangleContact::Axis::TriangleFace
                                 ? 7u
                                 : supportMask(best.direction);
    for (int j = 0; j < 3; ++j) {
        const unsigned ends = 1u << j | 1u << (j + 1) % 3;
        const bool touches =
            feature == 7 || ((feature & (feature - 1)) ? feature == ends : (feature & ends) != 0);
        if (!touches || !active[j] || beyond[j].isZero())
            continue;
        const btScalar pushBeyond = beyond[j].dot(v[j]) + boxRadius(half, beyond[j]);
        if (pushBeyond < best.penetration - tolerance)
            return false;
    }

    btVector3 points[kMostClipPoints];
    btScalar distances[kMostClipPoints];
    int count = 0;
    const btVector3& d = best.direction;
    if (axis == BoxTriangleContact::Axis::TriangleFace) {
        // The box face that looks most against the normal, clipped to the triangle's prism.
        int k = 0;
        for (int m = 1; m < 3; ++m)
            if (std::fabs(d[m]) > std::fabs(d[k]))
                k = m;
        const int u = (k + 1) % 3, w = (k + 2) % 3;
        btVector3 centre(0, 0, 0);
        centre[k] = d[k] > 0 ? -half[k] : half[k];
        btVector3 du(0, 0, 0), dw(0, 0, 0);
        du[u] = half[u];
        dw[w] = half[w];
        btVector3 polygon[kMostClipPoints] = {centre - du - dw, centre + du - dw,
                                              centre + du + dw, centre - du + dw};
        int n = 4;
        for (int j = 0; j < 3 && n > 0; ++j) {
            btVector3 outward = (v[(j + 1) % 3] - v[j]).cross(d);
            if (outward.dot(v[(j + 2) % 3] - v[j]) > 0)
                outward = -outward;
            n = clipPolygon(polygon, n, outward, outward.dot(v[j]));
        }
        for (int i = 0; i < n; ++i) {
            const btScalar distance = d.dot(polygon[i] - v[0]);
            if (distance < margin) {
                points[count] = polygon[i] - d * distance;
                distances[count++] = distance;
            }
        }
    } else if (axis == BoxTriangleContact::Axis::BoxFace) {
        // The triangle clipped to the box face's prism; the face lies at d.x = -half.
        const int k = bestBoxAxis, u = (k + 1) % 3, w = (k + 2) % 3;
        btVector3 polygon[kMostClipPoints] = {v[0], v[1], v[2]};
        int n = 3;
        for (int m : {u, w}) {
            btVector3 plane(0, 0, 0);
            plane[m] = 1;
            n = clipPolygon(polygon, n, plane, half[m]);
            n = clipPolygon(polygon, n, -plane, half[m]);
        }
        for (int i = 0; i < n; ++i) {
            const btScalar distance = -half[k] - d.dot(polygon[i]);
            if (distance < margin) {
                points[count] = polygon[i];
                distances[count++] = distance;
            }
        }
    } else {
        // The box's edge along axis k that reaches furthest against d, and the triangle's.
        const int k = bestBoxAxis;
        btVector3 p0, p1;
        for (int m = 0; m < 3; ++m) {
            const btScalar atM = d[m] >= 0 ? -half[m] : half[m];
            p0[m] = m == k ? -half[m] : atM;
            p1[m] = m == k ? half[m] : atM;
        }
        btVector3 onBox, onTriangle;
        closestOnSegments(p0, p1, v[bestEdge], v[(bestEdge + 1) % 3], onBox, onTriangle);
        points[0] = onTriangle;
        distances[0] = -best.penetration;
        count = 1;
    }
    count = reduce(points, distances, count, d);
    NX_ASSERT(count <= kMostBoxTrianglePoints);
    NX_ASSERT(std::fabs(d.length2() - 1) < 1e-3f);
    if (count == 0)
        return false;

    contact.axis = axis;
    contact.normal = boxToWorld.getBasis() * d;
    contact.count = count;
    for (int i = 0; i < count; ++i) {
        contact.points[i] = boxToWorld * points[i];
        contact.distances[i] = distances[i];
    }
    return true;
}

int reduceBoxMeshPoints(BoxMeshPoint* points, int count)
{
    int picked[kMostManifoldPoints];
    const int n = pickSpanningPoints(
        count, [&](int i) { return points[i].point; }, [&](int i) { return points[i].distance; },
        [&](int i) { return points[i].normal; }, kFlatFaceSpreadWeight, picked);
    BoxMeshPoint kept[kMostManifoldPoints];
    for (int i = 0; i < n; ++i)
        kept[i] = points[picked[i]];
    for (int i = 0; i < n; ++i)
        points[i] = kept[i];
    return n;
}

} // namespace nx
