#include "nx/src/BoxBox.h"

#include "nx/src/Assert.h"

#include <LinearMath/btMinMax.h>

#include <cmath>

namespace nx {
namespace {

// A quad clipped by four planes has at most eight corners.
constexpr int kMostClipPoints = 8;

// A corner of the incident face as it is clipped. `id` names what made it: 0-3 a corner of
// the incident face, 8 + 4 * edge + side where the edge leaving a corner (`edge`: 0-3 the
// face's own edges, 4 + side a piece of the reference face's side) crossed a side.
struct ClipCorner {
    btVector3 at;
    std::uint8_t id;
    std::uint8_t edge;
};

// Keeps the part of the polygon where along * at[axis] <= limit (Sutherland-Hodgman), side
// `side` of the reference face.
int clipPolygon(const ClipCorner* in, int count, int axis, btScalar along, btScalar limit,
                int side, ClipCorner* out)
{
    int n = 0;
    for (int c = 0; c < count; ++c) {
        const ClipCorner& from = in[c];
        const ClipCorner& to = in[c + 1 < count ? c + 1 : 0];
        const btScalar dFrom = along * from.at[axis] - limit;
        const btScalar dTo = along * to.at[axis] - limit;
        if (dFrom <= 0 && n < kMostClipPoints)
            out[n++] = from;
        if ((dFrom <= 0) != (dTo <= 0) && n < kMostClipPoints) {
            const auto id = static_cast<std::uint8_t>(8 + 4 * from.edge + side);
            // Leaving, the polygon goes on along the side; entering, along the same edge.
            const auto edge = static_cast<std::uint8_t>(dFrom <= 0 ? 4 + side : from.edge);
            out[n++] = {from.at + (to.at - from.at) * (dFrom / (dFrom - dTo)), id, edge};
        }
    }
    return n;
}

// The feature ids: a face contact's point from the reference face (box and face, 0-11), the
// incident face (0-5) and the corner's own id (0-39); an edge contact's from the two edges.
std::uint32_t faceId(int referenceFace, int incidentFace, int corner)
{
    return static_cast<std::uint32_t>(referenceFace << 9 | incidentFace << 6 | corner);
}
constexpr std::uint32_t kEdgeContact = 1u << 13;

} // namespace

bool collideBoxBox(const btTransform& a, const btVector3& halfA, const btTransform& b,
                   const btVector3& halfB, btScalar speculative, BoxBoxContact& contact,
                   int previousAxis)
{
    contact.count = 0;
    // In A's frame: r's column j is B's axis j, t is B's centre.
    const btMatrix3x3 r = a.getBasis().transposeTimes(b.getBasis());
    const btVector3 t = (b.getOrigin() - a.getOrigin()) * a.getBasis();
    btMatrix3x3 absR;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            absR[i][j] = std::fabs(r[i][j]);

    // How far apart the boxes are along each axis (negative: overlapping): A's faces, B's
    // faces, then the crossings of A's edge i with B's edge j.
    btScalar apart[kBoxBoxAxes];
    for (int i = 0; i < 3; ++i)
        apart[i] = std::fabs(t[i]) - halfA[i] -
                   (halfB[0] * absR[i][0] + halfB[1] * absR[i][1] + halfB[2] * absR[i][2]);
    for (int j = 0; j < 3; ++j)
        apart[3 + j] = std::fabs(r[0][j] * t[0] + r[1][j] * t[1] + r[2][j] * t[2]) - halfB[j] -
                       (halfA[0] * absR[0][j] + halfA[1] * absR[1][j] + halfA[2] * absR[2][j]);
    int faceA = 0, faceB = 3;
    for (int k = 1; k < 3; ++k) {
        if (apart[k] > apart[faceA])
            faceA = k;
        if (apart[3 + k] > apart[faceB])
            faceB = 3 + k;
    }
    contact.separation = std::fmax(apart[faceA], apart[faceB]);
    if (contact.separation > speculative)
        return false;

    // The edge axes, A's edge i across B's edge j: the axis (A's axis i crossed with B's
    // axis j) in A's frame has the components -r[i2][j] and r[i1][j] along A's other two
    // axes, and r[i][j2] and -r[i][j1] along B's. Nearly parallel edges are left to the
    // face axes, which cover them.
    int edge = -1;
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            btScalar& gap = apart[6 + 3 * i + j];
            const btScalar length2 = r[i1][j] * r[i1][j] + r[i2][j] * r[i2][j];
            if (length2 < 1e-6f) {
                gap = -BT_LARGE_FLOAT;
                continue;
            }
            gap = (std::fabs(r[i1][j] * t[i2] - r[i2][j] * t[i1]) -
                   (halfA[i1] * absR[i2][j] + halfA[i2] * absR[i1][j]) -
                   (halfB[j1] * absR[i][j2] + halfB[j2] * absR[i][j1])) /
                  std::sqrt(length2);
            if (gap > speculative) {
                contact.separation = gap;
                return false;
            }
            if (edge < 0 || gap > apart[edge])
                edge = 6 + 3 * i + j;
        }
    }
    if (edge >= 0)
        contact.separation = std::fmax(contact.separation, apart[edge]);

    // B's face replaces A's only when it separates the boxes by this much more, and the
    // pair's last face stays while it is within as much of the best: a crate resting on
    // another keeps one face's normal while round-off makes the others look as good, and its
    // points keep their ids.
    const btScalar tolerance =
        1e-3f * (halfA.x() + halfA.y() + halfA.z() + halfB.x() + halfB.y() + halfB.z()) / 2;
    int chosen = apart[faceB] > apart[faceA] + tolerance ? faceB : faceA;
    if (previousAxis >= 0 && previousAxis < 6 && previousAxis != chosen &&
        apart[previousAxis] >= apart[chosen] - tolerance)
        chosen = previousAxis;
    // An edge axis needs a clear lead over the faces too (a twentieth of the depth more):
    // when it nearly lies along a face's normal, its one point is a poor stand-in for the
    // face's four.
    const bool edgeLeads =
        edge >= 0 &&
        apart[edge] > apart[chosen] + tolerance + btScalar(0.05) * std::fabs(apart[chosen]);
    contact.axisIndex = chosen;

    if (edgeLeads) {
        const int edgeA = (edge - 6) / 3, edgeB = (edge - 6) % 3;
        btVector3 edgeAxis(0, 0, 0);
        edgeAxis[edgeA] = 1;
        edgeAxis = edgeAxis.cross(r.getColumn(edgeB)).normalized();
        const btScalar bestEdge = apart[edge];
        // The edge of each box that reaches furthest towards the other, and their closest
        // points. The axis points from A towards B.
        btVector3 axis = edgeAxis.dot(t) < 0 ? -edgeAxis : edgeAxis;
        const btVector3 axisInB = axis * r;
        btVector3 a0, a1, b0, b1;
        unsigned sides = 0;
        for (int m = 0; m < 3; ++m) {
            const btScalar atA = axis[m] > 0 ? halfA[m] : -halfA[m];
            a0[m] = m == edgeA ? -halfA[m] : atA;
            a1[m] = m == edgeA ? halfA[m] : atA;
            const btScalar atB = axisInB[m] > 0 ? -halfB[m] : halfB[m];
            b0[m] = m == edgeB ? -halfB[m] : atB;
            b1[m] = m == edgeB ? halfB[m] : atB;
            if (m != edgeA)
                sides = sides << 1 | (axis[m] > 0);
            if (m != edgeB)
                sides = sides << 1 | (axisInB[m] > 0);
        }
        btVector3 onA, onB;
        const btVector3 fromA = a * a0, toA = a * a1, fromB = b * b0, toB = b * b1;
        closestOnSegments(fromA, toA, fromB, toB, onA, onB);
        // Edges that only meet at an end of one are a corner against a face: the face
        // axes answer that, with all its points.
        const btScalar endA = 1e-6f * (toA - fromA).length2();
        const btScalar endB = 1e-6f * (toB - fromB).length2();
        const bool crossing = onA.distance2(fromA) > endA && onA.distance2(toA) > endA &&
                              onB.distance2(fromB) > endB && onB.distance2(toB) > endB;
        if (crossing) {
            contact.axisIndex = edge;
            contact.axis = BoxBoxContact::Axis::Edges;
            contact.normal = -(a.getBasis() * axis);
            contact.points[0] = onB;
            contact.distances[0] = bestEdge;
            contact.ids[0] =
                kEdgeContact | static_cast<std::uint32_t>((3 * edgeA + edgeB) << 4) | sides;
            contact.count = 1;
            NX_ASSERT(std::fabs(contact.normal.length2() - 1) < 1e-3f);
            return true;
        }
    }

    // A face contact: the incident box's face that looks most against the reference face's
    // normal, clipped to the reference face's sides, in the reference box's frame.
    const bool referenceIsA = chosen < 3;
    const btTransform& reference = referenceIsA ? a : b;
    const btVector3& halfR = referenceIsA ? halfA : halfB;
    const btVector3& halfI = referenceIsA ? halfB : halfA;
    const int face = chosen % 3;
    const btTransform incidentToReference = reference.inverseTimes(referenceIsA ? b : a);
    const btScalar sign = incidentToReference.getOrigin()[face] >= 0 ? 1 : -1;
    const btMatrix3x3& turn = incidentToReference.getBasis();
    // The reference normal in the incident box's frame.
    const btVector3 normalInI = btVector3(turn[face][0], turn[face][1], turn[face][2]) * sign;
    int k = 0;
    for (int m = 1; m < 3; ++m)
        if (std::fabs(normalInI[m]) > std::fabs(normalInI[k]))
            k = m;
    const int u = (k + 1) % 3, w = (k + 2) % 3;
    btVector3 centre(0, 0, 0), du(0, 0, 0), dw(0, 0, 0);
    centre[k] = normalInI[k] > 0 ? -halfI[k] : halfI[k];
    du[u] = halfI[u];
    dw[w] = halfI[w];
    ClipCorner polygon[kMostClipPoints] = {
        {incidentToReference * (centre - du - dw), 0, 0},
        {incidentToReference * (centre + du - dw), 1, 1},
        {incidentToReference * (centre + du + dw), 2, 2},
        {incidentToReference * (centre - du + dw), 3, 3},
    };
    ClipCorner clipped[kMostClipPoints];
    int n = 4;
    const int side1 = (face + 1) % 3, side2 = (face + 2) % 3;
    // A corner that lies a hair beyond a side stays itself (and is moved onto the side
    // below): two crates stacked flush would otherwise swap it for the crossings beside it
    // from step to step, and lose its impulses.
    const btScalar slack = 1e-3f * (halfR[side1] + halfR[side2]) / 2;
    n = clipPolygon(polygon, n, side1, 1, halfR[side1] + slack, 0, clipped);
    n = clipPolygon(clipped, n, side1, -1, halfR[side1] + slack, 1, polygon);
    n = clipPolygon(polygon, n, side2, 1, halfR[side2] + slack, 2, clipped);
    n = clipPolygon(clipped, n, side2, -1, halfR[side2] + slack, 3, polygon);
    // Still apart, and the faces meet only along a side (the patch a sliver no wider than
    // the slack): no contact ahead. A crate thrown at the lower of two stacked ones would
    // otherwise meet the upper one's bottom edge with its top edge as a whole face, and
    // shove it off the stack.
    btScalar area = 0, nearest = BT_LARGE_FLOAT;
    for (int c = 0; c < n; ++c) {
        const btVector3& p = polygon[c].at;
        const btVector3& q = polygon[c + 1 < n ? c + 1 : 0].at;
        area += p[side1] * q[side2] - q[side1] * p[side2];
        nearest = std::fmin(nearest, sign * p[face] - halfR[face]);
    }
    if (n > 0 && nearest > 0 &&
        std::fabs(area) / 2 <= 2 * slack * (halfR[side1] + halfR[side2]))
        return false;

    const int referenceFace = (referenceIsA ? 0 : 6) + 2 * face + (sign > 0);
    const int incidentFace = 2 * k + (centre[k] > 0);
    btVector3 points[kMostClipPoints];
    btScalar distances[kMostClipPoints];
    std::uint32_t ids[kMostClipPoints];
    int count = 0;
    for (int c = 0; c < n; ++c) {
        // Within the sides themselves: what the slack kept moves by at most the slack.
        btVector3 at = polygon[c].at;
        at[side1] = btClamped(at[side1], -halfR[side1], halfR[side1]);
        at[side2] = btClamped(at[side2], -halfR[side2], halfR[side2]);
        const btScalar distance = sign * at[face] - halfR[face];
        if (distance > speculative)
            continue;
        // On B's side: the incident corner itself when B is the incident box, else its
        // foot on the reference face.
        btVector3 onB = at;
        if (!referenceIsA)
            onB[face] = sign * halfR[face];
        points[count] = reference * onB;
        distances[count] = distance;
        ids[count++] = faceId(referenceFace, incidentFace, polygon[c].id);
    }
    if (count == 0)
        return false;
    btVector3 normal(0, 0, 0);
    normal[face] = sign;
    normal = reference.getBasis() * normal;
    contact.normal = referenceIsA ? -normal : normal;
    contact.axis = referenceIsA ? BoxBoxContact::Axis::FaceA : BoxBoxContact::Axis::FaceB;

    int picked[kMostManifoldPoints];
    contact.count = pickSpanningPoints(
        count, [&](int i) { return points[i]; }, [&](int i) { return distances[i]; },
        [&](int) { return contact.normal; }, kFlatFaceSpreadWeight, picked);
    for (int i = 0; i < contact.count; ++i) {
        contact.points[i] = points[picked[i]];
        contact.distances[i] = distances[picked[i]];
        contact.ids[i] = ids[picked[i]];
    }
    NX_ASSERT(std::fabs(contact.normal.length2() - 1) < 1e-3f);
    return true;
}

} // namespace nx
