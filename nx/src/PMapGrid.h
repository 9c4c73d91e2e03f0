// A loaded pmap: the inside/outside voxel map of one mesh, with its push-out table.
#pragma once

#include "nx/NxPhysics.h"

#include <LinearMath/btVector3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nx {

struct PMapGrid {
    /// Marks a cell from which no outside cell can be reached (a map that is all solid).
    static constexpr std::uint32_t kNoCell = 0xffffffffu;

    NxU32 resolution = 0; ///< cells per axis
    float boundsMin[3] = {0, 0, 0};
    float boundsMax[3] = {0, 0, 0};
    float cellSize[3] = {0, 0, 0};
    std::vector<std::uint8_t> bits;       ///< one bit per cell, x fastest, set when inside
    std::vector<std::uint32_t> nearestOutside; ///< per cell: nearest outside cell, or kNoCell

    /// Whether the cell `index` is solid.
    bool inside(std::uint32_t index) const { return (bits[index >> 3] >> (index & 7)) & 1u; }
    /// The cell holding `p`; false outside the bounds (or for a non-finite point).
    bool cellOf(const float p[3], std::uint32_t& index) const;
    /// The centre of cell `index`.
    void cellCentre(std::uint32_t index, float out[3]) const;
};

/// Validates pmap bytes against the mesh they must belong to and builds the grid with its
/// nearest-outside table. Null for empty, truncated, oversized, corrupt or foreign data, and
/// for a resolution beyond kMaxPMapWork for the mesh's `triangles`.
std::unique_ptr<PMapGrid> decodePMap(const void* data, NxU32 size, std::uint64_t fingerprint,
                                     const NxVec3& meshMin, const NxVec3& meshMax,
                                     NxU32 triangles);

class TriangleMeshImpl;

/// Most work of one pmap, density^2 x (triangles + density): the rows cast times the
/// triangles each may cross, plus the cells. 4096 triangles stacked so that every row
/// crosses them all at density 32, just within it, take about 0.5 s.
constexpr std::uint64_t kMaxPMapWork = 1ull << 23;

/// Whether a pmap of `density` a side of a mesh of `triangles` is within kMaxPMapWork.
inline bool pmapWithinWork(std::uint64_t density, std::uint64_t triangles)
{
    return density * density * (triangles + density) <= kMaxPMapWork;
}

/// Cells of a loaded pmap that pmapAgreesWithMesh computes again from the mesh, three rays
/// each. A map differing from its mesh in 1 % of its cells passes 0.99^512 = 0.6 % of the
/// time (459 would give the 1 % asked); the check costs about 3 ms for the demo's level.
constexpr std::uint32_t kPMapCheckedCells = 512;

/// Whether a decoded pmap is the one its mesh gives: its bounds are those the mesh gives at
/// its resolution, and kPMapCheckedCells cells drawn at random for this call have the inside
/// bits that ray parity gives, as when the map was computed. Checksum and fingerprint catch
/// damage; this catches a file made to match them.
bool pmapAgreesWithMesh(const PMapGrid& grid, const TriangleMeshImpl& mesh);

/// Whether `point` (mesh-local) lies inside the mesh's solid, by ray parity through its
/// tree: exact where a pmap's cell is only as fine as the grid.
bool pointInsideSolid(const TriangleMeshImpl& mesh, const btVector3& point);

} // namespace nx
