// pmaps: the inside/outside voxel map of a closed mesh, its bytes (PMapFormat.h) and its
// push-out table.
#include "nx/src/Checksums.h"
#include "nx/src/PMapFormat.h"
#include "nx/src/PMapGrid.h"
#include "nx/src/TriangleMesh.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace nx {
namespace {

std::size_t cellCount(NxU32 resolution)
{
    return static_cast<std::size_t>(resolution) * resolution * resolution;
}

// The mesh's bounds grown by at least one whole cell per side, so that the outer layer of
// cells lies clear of the mesh and is outside. Flat or tiny meshes get a floor margin.
void paddedBounds(const TriangleMeshImpl& mesh, NxU32 density, float lo[3], float hi[3])
{
    const NxVec3 mn = mesh.boundsMin(), mx = mesh.boundsMax();
    const float low[3] = {mn.x, mn.y, mn.z}, high[3] = {mx.x, mx.y, mx.z};
    float largest = 0, magnitude = 1;
    for (int i = 0; i < 3; ++i) {
        largest = std::max(largest, high[i] - low[i]);
        magnitude = std::max({magnitude, std::fabs(low[i]), std::fabs(high[i])});
    }
    const float floorPad = std::max(0.02f * largest, 1e-3f * magnitude);
    // With pad = extent / (density - 2) the padded extent holds exactly density cells of
    // size pad.
    const float cellsInside = static_cast<float>(std::max<NxU32>(density - 2, 1));
    for (int i = 0; i < 3; ++i) {
        const float pad = std::max((high[i] - low[i]) / cellsInside, floorPad);
        lo[i] = low[i] - pad;
        hi[i] = high[i] + pad;
    }
}

struct Point2 {
    double u, v;
};

// Collects where a line parallel to one axis crosses the mesh. Each crossing test is exact
// about ties: a line through a shared edge or vertex is counted for exactly one of the
// triangles that meet there, so parity stays right on such hits.
class RowCrossings final : public btTriangleCallback {
public:
    RowCrossings(const TriangleMeshImpl& mesh, int axis, Point2 line, std::vector<double>& hits)
        : vertices_(mesh.vertices()), indices_(mesh.indices()), axis_(axis),
          u_((axis + 1) % 3), v_((axis + 2) % 3), line_(line), hits_(hits)
    {
    }

    void processTriangle(btVector3*, int, int triangleIndex) override
    {
        const float* corner[3];
        Point2 p[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t vertex = indices_[3 * static_cast<std::size_t>(triangleIndex) + k];
            corner[k] = &vertices_[3 * vertex];
            p[k] = {corner[k][u_], corner[k][v_]};
        }
        // w[k] is the weight of corner k: the orientation of the opposite edge seen from
        // the line.
        double w[3] = {orient(p[1], p[2]), orient(p[2], p[0]), orient(p[0], p[1])};
        double area = w[0] + w[1] + w[2];
        if (area == 0)
            return; // seen edge-on: its neighbours account for the crossing
        const bool flipped = area < 0;
        if (flipped) {
            for (double& x : w)
                x = -x;
            area = -area;
        }
        if (!covers(w[0], p[1], p[2], flipped) || !covers(w[1], p[2], p[0], flipped) ||
            !covers(w[2], p[0], p[1], flipped))
            return;
        hits_.push_back((w[0] * corner[0][axis_] + w[1] * corner[1][axis_] +
                         w[2] * corner[2][axis_]) /
                        area);
    }

private:
    // Written so that swapping a and b negates the result exactly: two triangles sharing an
    // edge see the same value with opposite signs.
    double orient(const Point2& a, const Point2& b) const
    {
        return (a.u - line_.u) * (b.v - line_.v) - (a.v - line_.v) * (b.u - line_.u);
    }
    // An edge the line touches belongs to one side only, chosen by the edge's direction.
    static bool covers(double weight, const Point2& from, const Point2& to, bool flipped)
    {
        if (weight != 0)
            return weight > 0;
        double du = to.u - from.u, dv = to.v - from.v;
        if (flipped) {
            du = -du;
            dv = -dv;
        }
        return dv > 0 || (dv == 0 && du > 0);
    }

    const std::vector<float>& vertices_;
    const std::vector<std::uint32_t>& indices_;
    int axis_, u_, v_;
    Point2 line_;
    std::vector<double>& hits_;
};

// Rows run slightly off the cell centres so that they rarely meet edges of meshes built
// on round coordinates.
constexpr double kRowOffsetU = 0.0137;
constexpr double kRowOffsetV = 0.0291;

// Where the row of cells (j, k) along `axis` crosses the mesh, sorted: one line through the
// BVH. Both the map's computation and its check against the mesh cast rows here, so that
// they agree to the bit.
void castRow(const TriangleMeshImpl& mesh, int axis, NxU32 j, NxU32 k, const float lo[3],
             const float hi[3], const float cell[3], std::vector<double>& hits)
{
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // One float position serves both the BVH query and the exact test.
    const float pu = static_cast<float>(lo[u] + (j + 0.5 + kRowOffsetU) * cell[u]);
    const float pv = static_cast<float>(lo[v] + (k + 0.5 + kRowOffsetV) * cell[v]);
    btVector3 from, to;
    from[axis] = lo[axis] - cell[axis];
    to[axis] = hi[axis] + cell[axis];
    from[u] = to[u] = pu;
    from[v] = to[v] = pv;
    hits.clear();
    RowCrossings row(mesh, axis, {pu, pv}, hits);
    mesh.staticShape()->performRaycast(&row, from, to);
    std::sort(hits.begin(), hits.end());
}

double sampleAlong(int axis, NxU32 i, const float lo[3], const float cell[3])
{
    return lo[axis] + (i + 0.5) * cell[axis];
}

void cellSizes(NxU32 n, const float lo[3], const float hi[3], float cell[3])
{
    for (int i = 0; i < 3; ++i)
        cell[i] = (hi[i] - lo[i]) / static_cast<float>(n);
}

// Inside by ray parity: for every row of cells along each axis one line through the BVH
// gives all crossings, and a cell is inside when at least two of its three rows say so.
std::vector<std::uint8_t> insideBits(const TriangleMeshImpl& mesh, NxU32 n, const float lo[3],
                                     const float hi[3])
{
    float cell[3];
    cellSizes(n, lo, hi, cell);
    std::vector<std::uint8_t> votes(cellCount(n), 0);
    std::vector<double> hits;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (NxU32 j = 0; j < n; ++j) {
            for (NxU32 k = 0; k < n; ++k) {
                castRow(mesh, axis, j, k, lo, hi, cell, hits);
                std::size_t crossed = 0;
                NxU32 c[3];
                c[u] = j;
                c[v] = k;
                for (NxU32 i = 0; i < n; ++i) {
                    const double sample = sampleAlong(axis, i, lo, cell);
                    while (crossed < hits.size() && hits[crossed] < sample)
                        ++crossed;
                    c[axis] = i;
                    if (crossed & 1)
                        ++votes[(static_cast<std::size_t>(c[2]) * n + c[1]) * n + c[0]];
                }
            }
        }
    }

    std::vector<std::uint8_t> bits(pmap::cellBytes(n), 0);
    for (std::size_t i = 0; i < votes.size(); ++i)
        if (votes[i] >= 2)
            bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    return bits;
}

// Whether cell c is inside, computed alone as insideBits computes every cell: three rows.
bool cellInside(const TriangleMeshImpl& mesh, NxU32 n, const float lo[3], const float hi[3],
                const NxU32 c[3], std::vector<double>& hits)
{
    float cell[3];
    cellSizes(n, lo, hi, cell);
    int votes = 0;
    for (int axis = 0; axis < 3; ++axis) {
        castRow(mesh, axis, c[(axis + 1) % 3], c[(axis + 2) % 3], lo, hi, cell, hits);
        const double sample = sampleAlong(axis, c[axis], lo, cell);
        const std::size_t crossed =
            static_cast<std::size_t>(std::lower_bound(hits.begin(), hits.end(), sample) - hits.begin());
        votes += crossed & 1;
    }
    return votes >= 2;
}

// Multi-source breadth-first search from every outside cell: each inside cell learns the
// outside cell it is reached from, preferring the nearer one among those of the same wave.
void buildNearestOutside(PMapGrid& grid)
{
    const NxU32 n = grid.resolution;
    const std::size_t total = cellCount(n);
    std::vector<std::uint32_t>& nearest = grid.nearestOutside;
    nearest.assign(total, PMapGrid::kNoCell);
    std::vector<std::uint16_t> wave(total, 0); // at most 3 * 255 waves
    std::vector<std::uint32_t> frontier, next;
    for (std::uint32_t c = 0; c < total; ++c) {
        if (!grid.inside(c)) {
            nearest[c] = c;
            frontier.push_back(c);
        }
    }
    auto distance2 = [&](std::uint32_t a, std::uint32_t b) {
        const long long da[3] = {static_cast<long long>(a % n) - b % n,
                                 static_cast<long long>(a / n % n) - b / n % n,
                                 static_cast<long long>(a / n / n) - b / n / n};
        float sum = 0;
        for (int i = 0; i < 3; ++i)
            sum += (da[i] * grid.cellSize[i]) * (da[i] * grid.cellSize[i]);
        return sum;
    };
    std::uint16_t w = 0;
    while (!frontier.empty()) {
        ++w;
        next.clear();
        for (std::uint32_t c : frontier) {
            const std::uint32_t source = nearest[c];
            const std::uint32_t x = c % n, y = c / n % n, z = c / n / n;
            const std::uint32_t step[3] = {1, n, n * n};
            const std::uint32_t at[3] = {x, y, z};
            for (int axis = 0; axis < 3; ++axis) {
                for (int dir = -1; dir <= 1; dir += 2) {
                    if ((dir < 0 && at[axis] == 0) || (dir > 0 && at[axis] + 1 == n))
                        continue;
                    const std::uint32_t m = dir < 0 ? c - step[axis] : c + step[axis];
                    if (nearest[m] == PMapGrid::kNoCell) {
                        nearest[m] = source;
                        wave[m] = w;
                        next.push_back(m);
                    } else if (wave[m] == w && distance2(m, source) < distance2(m, nearest[m])) {
                        nearest[m] = source;
                    }
                }
            }
        }
        frontier.swap(next);
    }
}

} // namespace

bool PMapGrid::cellOf(const float p[3], std::uint32_t& index) const
{
    std::uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
        const float f = (p[i] - boundsMin[i]) / cellSize[i];
        if (!(f >= 0.0f && f < static_cast<float>(resolution)))
            return false; // also refuses NaN
        c[i] = std::min(static_cast<std::uint32_t>(f), resolution - 1);
    }
    index = (c[2] * resolution + c[1]) * resolution + c[0];
    return true;
}

void PMapGrid::cellCentre(std::uint32_t index, float out[3]) const
{
    const std::uint32_t c[3] = {index % resolution, index / resolution % resolution,
                                index / resolution / resolution};
    for (int i = 0; i < 3; ++i)
        out[i] = boundsMin[i] + (static_cast<float>(c[i]) + 0.5f) * cellSize[i];
}

std::unique_ptr<PMapGrid> decodePMap(const void* data, NxU32 size, std::uint64_t fingerprint,
                                     const NxVec3& meshMin, const NxVec3& meshMax,
                                     NxU32 triangles)
{
    if (!data || size < pmap::kHeaderBytes + pmap::kCrcBytes)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (pmap::get32(bytes + pmap::kMagicAt) != pmap::kMagic ||
        pmap::get32(bytes + pmap::kVersionAt) != pmap::kVersion)
        return nullptr;
    const NxU32 resolution = pmap::get32(bytes + pmap::kResolutionAt);
    if (resolution < pmap::kMinResolution || resolution > pmap::kMaxResolution ||
        !pmapWithinWork(resolution, triangles))
        return nullptr; // not one NxCreatePMap makes for this mesh
    if (size != pmap::totalBytes(resolution))
        return nullptr; // truncated or with trailing bytes
    if (crc32Of(bytes, pmap::crcAt(size)) != pmap::get32(bytes + pmap::crcAt(size)))
        return nullptr;

    auto grid = std::make_unique<PMapGrid>();
    grid->resolution = resolution;
    const float mesh[2][3] = {{meshMin.x, meshMin.y, meshMin.z},
                              {meshMax.x, meshMax.y, meshMax.z}};
    for (int i = 0; i < 3; ++i) {
        const float lo = pmap::getFloat(bytes + pmap::kBoundsMinAt + 4 * i);
        const float hi = pmap::getFloat(bytes + pmap::kBoundsMaxAt + 4 * i);
        const float cell = (hi - lo) / static_cast<float>(resolution);
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi) || !std::isfinite(cell) ||
            !(cell > 0))
            return nullptr;
        // A map that does not cover its mesh cannot be the one made from it.
        if (lo > mesh[0][i] || hi < mesh[1][i])
            return nullptr;
        grid->boundsMin[i] = lo;
        grid->boundsMax[i] = hi;
        grid->cellSize[i] = cell;
    }
    if (pmap::get64(bytes + pmap::kFingerprintAt) != fingerprint)
        return nullptr; // made from another mesh
    const unsigned char* cells = bytes + pmap::kCellsAt;
    grid->bits.assign(cells, cells + pmap::cellBytes(resolution));
    buildNearestOutside(*grid);
    return grid;
}

bool pointInsideSolid(const TriangleMeshImpl& mesh, const btVector3& point)
{
    const NxVec3 low = mesh.boundsMin(), high = mesh.boundsMax();
    const float lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
    for (int i = 0; i < 3; ++i)
        if (!(point[i] >= lo[i] && point[i] <= hi[i]))
            return false;
    // Ray parity along each axis, as the map's cells are computed, and the majority of the
    // three, so that a line grazing an edge cannot decide alone.
    std::vector<double> hits;
    int votes = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const float margin = std::max(1.0f, hi[axis] - lo[axis]);
        btVector3 from = point, to = point;
        from[axis] = lo[axis] - margin;
        to[axis] = hi[axis] + margin;
        hits.clear();
        RowCrossings row(mesh, axis, {point[u], point[v]}, hits);
        mesh.staticShape()->performRaycast(&row, from, to);
        const auto below = std::count_if(hits.begin(), hits.end(),
                                         [&](double at) { return at < point[axis]; });
        votes += below & 1;
    }
    return votes >= 2;
}

bool pmapAgreesWithMesh(const PMapGrid& grid, const TriangleMeshImpl& mesh)
{
    const NxU32 n = grid.resolution;
    // The bounds a map of this resolution has when made from this mesh, to the bit.
    float lo[3], hi[3];
    paddedBounds(mesh, n, lo, hi);
    for (int i = 0; i < 3; ++i)
        if (lo[i] != grid.boundsMin[i] || hi[i] != grid.boundsMax[i])
            return false;
    // Cells drawn afresh at every load, so that no fixed set of cells can be left true while
    // the rest is forged: a map differing from its mesh in a share f of its cells passes
    // with probability (1 - f)^kPMapCheckedCells. A genuine map agrees at every cell.
    const std::uint64_t total = cellCount(n);
    std::random_device entropy;
    std::mt19937_64 draw((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    std::uniform_int_distribution<std::uint64_t> anyCell(0, total - 1);
    std::vector<double> hits;
    for (std::uint32_t s = 0; s < kPMapCheckedCells; ++s) {
        const auto index = static_cast<std::uint32_t>(anyCell(draw));
        const NxU32 c[3] = {index % n, index / n % n, index / n / n};
        if (cellInside(mesh, n, lo, hi, c, hits) != grid.inside(index))
            return false;
    }
    return true;
}

} // namespace nx

bool NxCreatePMap(NxPMap& pmap, const NxTriangleMesh& mesh, NxU32 density, NxUserOutputStream*)
{
    pmap.dataSize = 0;
    pmap.data = nullptr;
    const auto* impl = dynamic_cast<const nx::TriangleMeshImpl*>(&mesh);
    if (!impl || density < nx::pmap::kMinResolution || density > nx::pmap::kMaxResolution ||
        !nx::pmapWithinWork(density, impl->getNbTriangles()))
        return false;

    float lo[3], hi[3];
    nx::paddedBounds(*impl, density, lo, hi);
    const std::vector<std::uint8_t> bits = nx::insideBits(*impl, density, lo, hi);
    const std::size_t size = nx::pmap::totalBytes(density);
    auto* out = static_cast<unsigned char*>(std::malloc(size));
    if (!out)
        return false;
    nx::pmap::put32(out + nx::pmap::kMagicAt, nx::pmap::kMagic);
    nx::pmap::put32(out + nx::pmap::kVersionAt, nx::pmap::kVersion);
    nx::pmap::put32(out + nx::pmap::kResolutionAt, density);
    for (int i = 0; i < 3; ++i) {
        nx::pmap::putFloat(out + nx::pmap::kBoundsMinAt + 4 * i, lo[i]);
        nx::pmap::putFloat(out + nx::pmap::kBoundsMaxAt + 4 * i, hi[i]);
    }
    nx::pmap::put64(out + nx::pmap::kFingerprintAt, impl->fingerprint());
    std::memcpy(out + nx::pmap::kCellsAt, bits.data(), bits.size());
    const std::size_t crcAt = nx::pmap::crcAt(size);
    nx::pmap::put32(out + crcAt, nx::crc32Of(out, crcAt));
    pmap.dataSize = static_cast<NxU32>(size);
    pmap.data = out;
    return true;
}

bool NxReleasePMap(NxPMap& pmap)
{
    std::free(pmap.data);
    pmap.data = nullptr;
    pmap.dataSize = 0;
    return true;
}

NxU32 NxGetPMapDensity(const NxPMap& pmap)
{
    using namespace nx::pmap;
    if (!pmap.data || pmap.dataSize < kHeaderBytes + kCrcBytes)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(pmap.data);
    const NxU32 density = get32(bytes + kResolutionAt);
    if (get32(bytes + kMagicAt) != kMagic || density < kMinResolution ||
        density > kMaxResolution || pmap.dataSize != totalBytes(density))
        return 0;
    return density;
}
