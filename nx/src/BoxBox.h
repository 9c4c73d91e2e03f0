// Contacts of two boxes by separating axes: the three face normals of each box and the nine
// crossings of their edges. A face axis gives the normal unless an edge axis separates the
// boxes clearly more, so a crate resting on another keeps the face's normal through the
// round-off; the incident box's face is then clipped against the reference face's sides.
// Every point carries a feature id (the reference face and the incident edges or corner that
// made it), so a manifold can keep each point's impulses from step to step by id.
#pragma once

#include "nx/src/ContactPoints.h"

#include <LinearMath/btTransform.h>

#include <cstdint>

namespace nx {

/// What collideBoxBox found, in world space.
struct BoxBoxContact {
    /// From box B towards box A: moving A along it separates them.
    btVector3 normal{0, 0, 0};
    /// Where each contact lies on B's side, its signed distance along the normal (negative:
    /// the boxes overlap that deep), and the feature that made it.
    btVector3 points[kMostManifoldPoints];
    btScalar distances[kMostManifoldPoints] = {0, 0, 0, 0};
    std::uint32_t ids[kMostManifoldPoints] = {0, 0, 0, 0};
    int count = 0;
    /// Which axis gave the normal: a face of A, a face of B, or an edge of each.
    enum class Axis { FaceA, FaceB, Edges } axis = Axis::FaceA;
    /// The axis itself: 0-2 A's faces, 3-5 B's, 6 + 3 i + j A's edge i across B's edge j.
    int axisIndex = -1;
    /// The widest gap along the axes looked at (all fifteen when the boxes are within the
    /// speculative distance): a lower bound of the boxes' distance, negative when they
    /// overlap along every axis.
    btScalar separation = 0;
};

/// How many axes two boxes are tried along.
constexpr int kBoxBoxAxes = 15;

/// The contacts of box A (half extents `halfA`, placed by `a`) with box B. Points farther
/// apart than `speculative` are left out; false when none is left. `previousAxis`, the
/// axisIndex of the pair's last contact (or -1), is kept while it separates the boxes
/// nearly as well as the best one, so a pair does not switch from step to step between
/// axes that round-off makes equal.
bool collideBoxBox(const btTransform& a, const btVector3& halfA, const btTransform& b,
                   const btVector3& halfB, btScalar speculative, BoxBoxContact& contact,
                   int previousAxis = -1);

} // namespace nx
