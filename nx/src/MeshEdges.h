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

/// Three kinds per triangle, edge i running from vertex i to vertex i + 1. Vertices are
/// matched by position, so meshes with separate vertices per face get their adjacency too.
/// `vertices` holds x, y, z per vertex, `indices` three per triangle, each in range.
std::vector<EdgeKind> classifyEdges(const std::vector<float>& vertices,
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

} // namespace nx
