// What each edge of a triangle mesh is, seen from the triangle's front (its winding normal):
// the box-triangle contacts never take an edge that is flat or concave as a contact normal,
// so a crate slides over the shared edges of one face as over a plane.
#pragma once

#include <cstdint>
#include <vector>

namespace nx {

/// The kind of one triangle edge, from the side its winding normal points to.
enum class EdgeKind : std::uint8_t {
    Open,    ///< no neighbour, more than one, or a fin folded back: always a real edge
    Flat,    ///< the neighbour lies in the same plane, or within kFlatEdgeDegrees of it
    Convex,  ///< the neighbour falls away behind the front
    Concave, ///< the neighbour rises in front
};

/// Dihedral angles below this count as flat, in degrees: a ridge this gentle is never felt.
constexpr float kFlatEdgeDegrees = 5;

/// What a mesh's edges are.
struct MeshEdges {
    /// Three kinds per triangle, edge i running from vertex i to vertex i + 1.
    std::vector<EdgeKind> kinds;
    /// Nine per triangle: for each edge the front normal (x, y, z) of the triangle across
    /// it, zero where the edge is Open.
    std::vector<float> neighbourNormals;
    /// Three per triangle: for each corner the kinds of every mesh edge that meets there, a
    /// bit (1 << kind) each, so a corner knows it is a real one even where its own
    /// triangle's two edges are flat (a fan of triangles at a block's corner).
    std::vector<std::uint8_t> cornerKinds;
    /// Every edge joins exactly two triangles that run it in opposite directions, and the
    /// enclosed volume is positive: the mesh bounds solids and its normals point out of them,
    /// so a body behind one of its triangles is inside the solid or beyond another face.
    bool closedOutward = false;
};

/// The mesh's edges. Vertices are matched by position, so meshes with separate vertices per
/// face get their adjacency too. `vertices` holds x, y, z per vertex, `indices` three per
/// triangle, each in range.
MeshEdges classifyEdges(const std::vector<float>& vertices,
                        const std::vector<std::uint32_t>& indices);

/// Whether an edge of `kind` may carry a contact normal; `fromBehind` when the body is on
/// the triangle's back side, where convex and concave trade places.
inline bool edgeIsActive(EdgeKind kind, bool fromBehind)
{
    switch (kind) {
    case EdgeKind::Open:
        return true;
    case EdgeKind::Flat:
        return false;
    case EdgeKind::Convex:
        return !fromBehind;
    case EdgeKind::Concave:
        return fromBehind;
    }
    return true;
}

/// Whether a corner whose edges are of the kinds `kinds` (MeshEdges::cornerKinds) is a real
/// corner, from the front or from behind.
inline bool cornerIsActive(std::uint8_t kinds, bool fromBehind)
{
    const auto has = [kinds](EdgeKind kind) {
        return (kinds >> static_cast<int>(kind) & 1u) != 0;
    };
    return has(EdgeKind::Open) || has(fromBehind ? EdgeKind::Concave : EdgeKind::Convex);
}

} // namespace nx
