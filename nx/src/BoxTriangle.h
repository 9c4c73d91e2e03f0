// Contacts of a box with one triangle by separating axes: the triangle's normal, the box's
// three face normals and the nine crossings of their edges. An edge that is flat or concave
// (MeshEdges.h) never gives the normal, so sliding over the inner edges of a face feels
// nothing. Face, edge and corner contacts all come out as full manifolds of up to four points.
#pragma once

#include "nx/src/ContactPoints.h"
#include "nx/src/MeshEdges.h"

#include <LinearMath/btTransform.h>

#include <cstdint>

namespace nx {

/// The most points one box-triangle manifold keeps.
constexpr int kMostBoxTrianglePoints = kMostManifoldPoints;

/// What collideBoxTriangle found, in world space.
struct BoxTriangleContact {
    /// Points from the triangle towards the box: moving the box along it separates them.
    btVector3 normal{0, 0, 0};
    /// Where each contact lies on the triangle's side, and its signed distance along the
    /// normal (negative: the box reaches that far into the triangle).
    btVector3 points[kMostBoxTrianglePoints];
    btScalar distances[kMostBoxTrianglePoints] = {0, 0, 0, 0};
    int count = 0;
    /// Which axis gave the normal: the triangle's face, a box face, or two crossing edges.
    enum class Axis { TriangleFace, BoxFace, Edges } axis = Axis::TriangleFace;
};

/// A triangle of a mesh as box contacts see it, in world space.
struct ContactTriangle {
    btVector3 corner[3];
    /// Edge i runs from corner i to corner i + 1.
    EdgeKind edge[3] = {EdgeKind::Open, EdgeKind::Open, EdgeKind::Open};
    /// The front normal of the triangle across each edge; zero where there is none.
    btVector3 neighbourNormal[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    /// The kinds of the mesh's edges at each corner (MeshEdges::cornerKinds); open alone
    /// where unknown, so every corner counts as a real one.
    std::uint8_t cornerKinds[3] = {1, 1, 1};
    /// Of a mesh that bounds solids (MeshEdges::closedOutward): it meets only a box whose
    /// centre lies in front of it, since behind it the box is inside the solid or over
    /// another face, which that face answers.
    bool oneSided = false;
};

/// The contacts of the box (half extents `half`, placed by `boxToWorld`) with the triangle.
/// Points farther apart than `margin` are left out; false when none is left, and when the
/// triangle would push the box across one of its real edges while the face beyond that edge
/// pushes it less far (that face's own contact is the one to take).
bool collideBoxTriangle(const btTransform& boxToWorld, const btVector3& half,
                        const ContactTriangle& triangle, btScalar margin,
                        BoxTriangleContact& contact);

/// One contact point of a box with a mesh, in world space: the normal towards the box, the
/// point on the mesh's side, the signed distance along the normal.
struct BoxMeshPoint {
    btVector3 normal;
    btVector3 point;
    btScalar distance;
};

/// Reorders the points of a box's contacts with all the triangles it meets so that the first
/// ones returned (at most kMostBoxTrianglePoints) span them: the deepest (among equally deep
/// ones the farthest from the middle), the farthest from it, and the farthest on either side
/// of the line through those two. Points from neighbouring triangles of one face thus become
/// the face's corners, not the seams between its triangles.
int reduceBoxMeshPoints(BoxMeshPoint* points, int count);

} // namespace nx
