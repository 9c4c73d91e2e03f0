// pmaps: the inside/outside map computed from a cooked mesh, its validation on load, and the
// nearest-outside lookup the scene uses to push bodies out of solids.
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "support/CraftedMedia.h"
#include "nx/NxPhysics.h"
#include "nx/src/Checksums.h"
#include "nx/src/PMapFormat.h"
#include "nx/src/TriangleMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>

namespace {

// Boxes (optionally turned about y) as a solid to classify against.
struct Solid {
    // A cube of half-extent `half`, turned by `yaw` radians about the y axis.
    struct Box {
        NxVec3 centre;
        float half, yaw;
    };
    std::vector<Box> boxes;
    std::vector<float> vertices;
    std::vector<NxU32> indices;

    // Appends one cube to both descriptions of the solid: triangles for cooking and a Box for
    // distance(). The two must agree, since distance() is the reference the pmap is judged by.
    // Cubes are not merged, so overlapping ones would leave faces inside the solid.
    Solid& add(NxVec3 centre, float half, float yaw = 0)
    {
        // Taken before the new corners go in: the second cube's indices start at 8.
        const NxU32 base = static_cast<NxU32>(vertices.size() / 3);
        const float c = std::cos(yaw), s = std::sin(yaw);
        for (int k = 0; k < 8; ++k) {
            const float x = (k & 1) ? half : -half, y = (k & 2) ? half : -half,
                        z = (k & 4) ? half : -half;
            vertices.insert(vertices.end(),
                            {centre.x + c * x + s * z, centre.y + y, centre.z - s * x + c * z});
        }
        // Corner numbers carry the signs of x, y and z in bits 0, 1 and 2. The quads are wound so
        // that their normals point outward; corners 1, 3, 7 give +x.
        const NxU32 quads[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                   {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
        for (const auto& q : quads)
            for (NxU32 k : {q[0], q[1], q[2], q[0], q[2], q[3]})
                indices.push_back(base + k);
        boxes.push_back({centre, half, yaw});
        return *this;
    }

    // Signed distance to the union of the boxes (negative inside).
    float distance(const NxVec3& p) const
    {
        float best = INFINITY;
        for (const Box& b : boxes) {
            const NxVec3 d = p - b.centre;
            const float c = std::cos(b.yaw), s = std::sin(b.yaw);
            // Undoes the turn made in add(), so the cube's faces are square to the axes again.
            const float local[3] = {c * d.x - s * d.z, d.y, s * d.x + c * d.z};
            // `outside` sums the squared excess past the faces, and `inside` keeps the largest
            // signed excess, which belongs to the nearest face. With half 1, the point (0.9, 0.1,
            // -0.2) has excesses -0.1, -0.9 and -0.8, so its distance is -0.1. The point (2, 2, 0)
            // gives 1 + 1, hence sqrt(2).
            float outside = 0, inside = -INFINITY;
            for (float v : local) {
                const float q = std::fabs(v) - b.half;
                outside += std::max(q, 0.0f) * std::max(q, 0.0f);
                inside = std::max(inside, q);
            }
            best = std::min(best, outside > 0 ? std::sqrt(outside) : inside);
        }
        return best;
    }

    // Runs the triangles through cooking and reading, so the tests work on a mesh loaded the way a
    // cooked one is. Callers check the pointer before relying on it.
    std::unique_ptr<nx::TriangleMeshImpl> cook() const
    {
        const std::vector<NxU8> cooked =
            cookPackedTriangles(vertices.data(), static_cast<NxU32>(vertices.size() / 3),
                                indices.data(), static_cast<NxU32>(indices.size() / 3));
        EXPECT_FALSE(cooked.empty());
        return nx::readCookedMesh(ByteStream(cooked));
    }
};

// Copies the pmap into a vector before releasing it, so that tests can compare, damage and reload
// the bytes without owning the SDK's buffer.
std::vector<NxU8> pmapBytes(const nx::TriangleMeshImpl& mesh, NxU32 density)
{
    NxPMap pmap;
    EXPECT_TRUE(NxCreatePMap(pmap, mesh, density));
    const auto* p = static_cast<const NxU8*>(pmap.data);
    std::vector<NxU8> bytes(p, p + pmap.dataSize);
    NxReleasePMap(pmap);
    return bytes;
}

// The record only borrows the vector's bytes for the call. An empty vector is passed as a null
// pointer with size 0.
bool load(nx::TriangleMeshImpl& mesh, const std::vector<NxU8>& bytes)
{
    NxPMap pmap;
    pmap.dataSize = static_cast<NxU32>(bytes.size());
    pmap.data = bytes.empty() ? nullptr : const_cast<NxU8*>(bytes.data());
    return mesh.loadPMap(pmap);
}

float getFloat(const std::vector<NxU8>& bytes, std::size_t at)
{
    return nx::pmap::getFloat(&bytes[at]);
}

void putFloat(std::vector<NxU8>& bytes, std::size_t at, float f)
{
    nx::pmap::putFloat(&bytes[at], f);
}

void put32(std::vector<NxU8>& bytes, std::size_t at, NxU32 v) { nx::pmap::put32(&bytes[at], v); }

// Recomputes the checksum over everything that precedes it. Damage followed by this call gets past
// the checksum, so another check has to refuse the data.
void reseal(std::vector<NxU8>& bytes)
{
    const std::size_t crcAt = nx::pmap::crcAt(bytes.size());
    put32(bytes, crcAt, nx::crc32Of(bytes.data(), crcAt));
}

// The cell size and centres as the pmap records them.
struct Cells {
    NxU32 n;
    NxVec3 lo, size;
    explicit Cells(const std::vector<NxU8>& bytes)
    {
        using namespace nx::pmap;
        n = get32(&bytes[kResolutionAt]);
        lo = {getFloat(bytes, kBoundsMinAt), getFloat(bytes, kBoundsMinAt + 4),
              getFloat(bytes, kBoundsMinAt + 8)};
        const NxVec3 hi(getFloat(bytes, kBoundsMaxAt), getFloat(bytes, kBoundsMaxAt + 4),
                        getFloat(bytes, kBoundsMaxAt + 8));
        // Each axis is divided into the same number of cells, so cells are not cubes when the
        // bounds are not.
        size = (hi - lo) * (1.0f / static_cast<float>(n));
    }
    // The half puts the point mid-cell: with lo 0 and size 0.5, cell 2 has its centre at 1.25.
    NxVec3 centre(NxU32 x, NxU32 y, NxU32 z) const
    {
        return {lo.x + (x + 0.5f) * size.x, lo.y + (y + 0.5f) * size.y,
                lo.z + (z + 0.5f) * size.z};
    }
    float largest() const { return std::max({size.x, size.y, size.z}); }
};

TEST(NxPMap, EveryCellMatchesTheSolid)
{
    const float kQuarterTurn = 0.78539816f;
    // The pair in a row is offset in y, so some lines along x pass through both cubes and others
    // through one. The turned cubes have faces that cut across cells.
    const std::vector<std::tuple<std::string, Solid, NxU32>> cases = {
        {"cube, density 2", Solid().add({0, 0, 0}, 1), 2},
        {"cube, density 3", Solid().add({0, 0, 0}, 1), 3},
        {"cube, density 17", Solid().add({5, -3, 2}, 10), 17},
        {"cube, density 32", Solid().add({0, 0, 0}, 1), 32},
        {"two cubes in a row", Solid().add({0, 0, 0}, 1).add({4, 0.5f, 0}, 1), 32},
        {"cube turned by 45 degrees", Solid().add({0, 0, 0}, 1, kQuarterTurn), 29},
        {"turned cube beside a cube",
         Solid().add({0, 0, 0}, 2, 0.3f).add({0, 5, 0}, 1.5f, kQuarterTurn), 24},
    };
    for (const auto& [name, solid, density] : cases) {
        std::unique_ptr<nx::TriangleMeshImpl> mesh = solid.cook();
        ASSERT_TRUE(mesh) << name;
        const std::vector<NxU8> bytes = pmapBytes(*mesh, density);
        ASSERT_TRUE(load(*mesh, bytes)) << name;
        const Cells cells(bytes);
        ASSERT_EQ(cells.n, density);
        // Mismatches are counted, not asserted one by one: density 32 has 32768 cells, and a
        // broken map would otherwise flood the log.
        int insideCells = 0, mismatches = 0;
        for (NxU32 z = 0; z < density; ++z)
            for (NxU32 y = 0; y < density; ++y)
                for (NxU32 x = 0; x < density; ++x) {
                    const NxVec3 p = cells.centre(x, y, z);
                    const float d = solid.distance(p);
                    const bool inside = mesh->isPointInside(p);
                    insideCells += inside;
                    // Rows run a few hundredths of a cell off the centres; closer to the
                    // surface than that either answer is right.
                    if (std::fabs(d) > 0.05f * cells.largest() && inside != (d < 0))
                        ++mismatches;
                }
        EXPECT_EQ(mismatches, 0) << name;
        // At density 2 each of the eight cells is a corner of the map, so none of them need lie
        // inside the solid.
        if (density > 2) {
            EXPECT_GT(insideCells, 0) << name;
        }
        // An unturned cube fills its own bounding box, so these corner cells can be outside only
        // if the map reaches beyond the mesh.
        EXPECT_FALSE(mesh->isPointInside(cells.centre(0, 0, 0))) << name;
        EXPECT_FALSE(mesh->isPointInside(cells.centre(density - 1, density - 1, density - 1)));
    }
}

TEST(NxPMap, SameMeshGivesTheSameBytes)
{
    const Solid solid = Solid().add({0, 0, 0}, 1).add({3, 0, 0}, 1, 0.4f);
    // Cooked twice from the same triangles: the bytes must depend on the mesh's content and the
    // density, not on which object holds it.
    const auto first = solid.cook(), second = solid.cook();
    const std::vector<NxU8> bytes = pmapBytes(*first, 16);
    EXPECT_EQ(bytes, pmapBytes(*first, 16));
    EXPECT_EQ(bytes, pmapBytes(*second, 16));
    EXPECT_NE(bytes, pmapBytes(*first, 15));
}

TEST(NxPMap, CreateRefusesBadDensitiesWithAnEmptyRecord)
{
    const auto mesh = Solid().add({0, 0, 0}, 1).cook();
    // 341 boxes: 4092 triangles, about as many as a level may hold.
    Solid many;
    // Eleven columns and 31 rows at a spacing of 3, so cubes of half-extent 1 leave a gap of 1 and
    // never touch.
    for (int i = 0; i < 341; ++i)
        many.add({static_cast<float>(i % 11) * 3, static_cast<float>(i / 11) * 3, 0}, 1);
    const auto large = many.cook();
    ASSERT_EQ(large->getNbTriangles(), 4092u);
    // The last two are over the bound on work: 256² x (12 + 256) is about 17.6 million and 46² x
    // (4092 + 46) about 8.8 million. The two accepted further down come to about 4.2 and 2.3
    // million, so the bound lies between 4.2 and 8.8.
    const struct {
        const nx::TriangleMeshImpl* mesh;
        NxU32 density;
    } refused[] = {
        {mesh.get(), 0}, {mesh.get(), 1}, {mesh.get(), 257}, {mesh.get(), 100000},
        // Past the bound on the work, density^2 x (triangles + density).
        {mesh.get(), 256}, {large.get(), 46},
    };
    int dummy = 0;
    for (const auto& r : refused) {
        NxPMap pmap;
        // Filled with junk first, so the checks below prove that a refusal clears the record.
        pmap.dataSize = 7;
        pmap.data = &dummy;
        EXPECT_FALSE(NxCreatePMap(pmap, *r.mesh, r.density)) << r.density;
        EXPECT_EQ(pmap.dataSize, 0u);
        EXPECT_EQ(pmap.data, nullptr);
    }
    // Within it: the program's density on a level of that size, and a fine map of a cube.
    for (const auto& [within, density] :
         {std::pair{large.get(), 32u}, std::pair{mesh.get(), 128u}}) {
        NxPMap pmap;
        EXPECT_TRUE(NxCreatePMap(pmap, *within, density)) << density;
        NxReleasePMap(pmap);
    }
}

TEST(NxPMap, LoadRefusesBadDataAndLeavesTheMeshAsItWas)
{
    const auto mesh = Solid().add({0, 0, 0}, 1).cook();
    // Has the same number of triangles as `mesh` and differs only in where its corners are, so
    // counts alone cannot tell the two apart.
    const auto other = Solid().add({0, 0, 0}, 1.01f).cook();
    const std::vector<NxU8> good = pmapBytes(*mesh, 8);
    const std::vector<NxU8> foreign = pmapBytes(*other, 8);
    const float nan = std::nanf("");
    using namespace nx::pmap;

    // Each entry damages a good pmap in one way. Those that change the length or skip reseal()
    // must fail on size or checksum; the resealed ones carry a valid checksum and must fail on
    // their content. Density 9, for one, is allowed in itself but does not fit cells stored for
    // density 8.
    const std::vector<std::pair<std::string, std::function<void(std::vector<NxU8>&)>>> cases = {
        {"empty", [](auto& b) { b.clear(); }},
        {"header only", [](auto& b) { b.resize(kHeaderBytes); }},
        {"truncated by one byte", [](auto& b) { b.pop_back(); }},
        {"one trailing byte", [](auto& b) { b.push_back(0); }},
        {"flipped bit in the cells", [](auto& b) { b[kCellsAt + 6] ^= 0x04; }},
        {"flipped checksum", [](auto& b) { b.back() ^= 0x80; }},
        {"wrong magic", [](auto& b) { b[kMagicAt + 3] ^= 1; reseal(b); }},
        {"wrong version", [](auto& b) { put32(b, kVersionAt, 7); reseal(b); }},
        {"density 1", [](auto& b) { put32(b, kResolutionAt, 1); reseal(b); }},
        {"density 257", [](auto& b) { put32(b, kResolutionAt, 257); reseal(b); }},
        {"density of another size", [](auto& b) { put32(b, kResolutionAt, 9); reseal(b); }},
        {"NaN bound", [nan](auto& b) { putFloat(b, kBoundsMinAt + 4, nan); reseal(b); }},
        {"infinite bound", [](auto& b) { putFloat(b, kBoundsMaxAt, INFINITY); reseal(b); }},
        {"inverted bounds",
         [](auto& b) {
             const float lo = getFloat(b, kBoundsMinAt);
             putFloat(b, kBoundsMinAt, getFloat(b, kBoundsMaxAt));
             putFloat(b, kBoundsMaxAt, lo);
             reseal(b);
         }},
        {"bounds that miss the mesh",
         [](auto& b) { putFloat(b, kBoundsMinAt, 0.5f); reseal(b); }},
        {"foreign mesh", [&](auto& b) { b = foreign; }},
        // Made to pass the checksum and the fingerprint, with cells of its own.
        {"every cell solid, resealed",
         [](auto& b) {
             // Only the cells change; the header and the mesh's fingerprint stay as they were.
             std::fill(b.begin() + kCellsAt, b.end() - kCrcBytes, 0xFF);
             reseal(b);
         }},
        {"every cell empty, resealed",
         [](auto& b) {
             std::fill(b.begin() + kCellsAt, b.end() - kCrcBytes, 0);
             reseal(b);
         }},
        {"bounds grown but still covering the mesh, resealed",
         [](auto& b) {
             // The wider box still contains the mesh, so refusing it takes more than a test that
             // the bounds cover the mesh.
             putFloat(b, kBoundsMinAt, getFloat(b, kBoundsMinAt) - 1);
             reseal(b);
         }},
    };
    // Damage goes into a fresh copy, so it does not build up from case to case. The mesh is
    // shared, and having no pmap after each attempt shows that none was kept.
    for (const auto& [name, spoil] : cases) {
        std::vector<NxU8> bytes = good;
        spoil(bytes);
        EXPECT_FALSE(load(*mesh, bytes)) << name;
        EXPECT_FALSE(mesh->hasPMap()) << name;
    }

    ASSERT_TRUE(load(*mesh, good));
    EXPECT_FALSE(load(*mesh, foreign));
    EXPECT_TRUE(mesh->hasPMap()) << "a failed load keeps the pmap loaded before";
    EXPECT_TRUE(mesh->isPointInside({0, 0, 0}));
}

// The cells checked against the mesh are drawn afresh at every load: a forgery that keeps
// true the cells of any fixed spread is refused, and one that differs from the mesh in 1 %
// of its cells, wherever they lie, is refused nearly every time (a pass is 0.6 % likely).
TEST(NxPMap, ForgedCellsAreFoundWhereverTheyLie)
{
    using namespace nx::pmap;
    const auto mesh = Solid().add({0, 0, 0}, 1).cook();
    constexpr NxU32 kDensity = 16;
    const std::vector<NxU8> good = pmapBytes(*mesh, kDensity);
    constexpr std::uint32_t kCells = kDensity * kDensity * kDensity;
    const auto flip = [](std::vector<NxU8>& b, std::uint32_t cell) {
        b[kCellsAt + cell / 8] ^= static_cast<NxU8>(1u << (cell % 8));
    };

    // Every cell solid except the 256 that a fixed stride through the cells once checked.
    const std::vector<NxU8> spread = spreadForgedPMap(good);
    ASSERT_EQ(spread.size(), good.size());

    // 1 % of the cells flipped, drawn by a fixed seed.
    std::vector<NxU8> onePercent = good;
    std::mt19937 pick(29);
    std::vector<std::uint32_t> order(kCells);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), pick);
    for (std::uint32_t i = 0; i < kCells / 100 + 1; ++i)
        flip(onePercent, order[i]);
    reseal(onePercent);

    constexpr int kLoads = 1000;
    int spreadPassed = 0, onePercentPassed = 0;
    for (int i = 0; i < kLoads; ++i) {
        spreadPassed += load(*mesh, spread);
        onePercentPassed += load(*mesh, onePercent);
    }
    EXPECT_EQ(spreadPassed, 0);
    // About 6 of 1000 pass; more than 20 would be a millionth's chance.
    EXPECT_LE(onePercentPassed, 20) << "of " << kLoads;
    EXPECT_TRUE(load(*mesh, good)) << "a genuine map always agrees";

    NxPMap record;
    record.data = const_cast<NxU8*>(good.data());
    record.dataSize = static_cast<NxU32>(good.size());
    EXPECT_EQ(NxGetPMapDensity(record), kDensity);
    record.dataSize -= 1;
    EXPECT_EQ(NxGetPMapDensity(record), 0u) << "cut short";
}

TEST(NxPMap, LoadKeepsItsOwnCopy)
{
    const auto mesh = Solid().add({0, 0, 0}, 1).cook();
    NxPMap pmap;
    ASSERT_TRUE(NxCreatePMap(pmap, *mesh, 12));
    NxPMap copy;
    copy.dataSize = pmap.dataSize;
    copy.data = std::malloc(pmap.dataSize);
    std::memcpy(copy.data, pmap.data, pmap.dataSize);
    EXPECT_TRUE(NxReleasePMap(pmap));
    EXPECT_EQ(pmap.data, nullptr);
    EXPECT_EQ(pmap.dataSize, 0u);

    ASSERT_TRUE(mesh->loadPMap(copy));
    // Wiped before it is freed, so a mesh that had kept the pointer would answer from zeroed cells
    // and not from bytes that happen to survive in freed memory.
    std::memset(copy.data, 0, copy.dataSize);
    std::free(copy.data);
    EXPECT_TRUE(mesh->isPointInside({0, 0, 0}));
    EXPECT_TRUE(mesh->isPointInside({0.8f, -0.7f, 0.5f}));
    EXPECT_FALSE(mesh->isPointInside({0, 1.5f, 0}));
}

TEST(NxPMap, NearestOutsideLeadsJustOutOfTheSolid)
{
    // The cubes span x from -1 to 1 and from 1.5 to 3.5, leaving a gap of 0.5. That is narrow, but
    // still wider than a few cells of the map.
    const Solid solid = Solid().add({0, 0, 0}, 1).add({2.5f, 0, 0}, 1);
    const auto mesh = solid.cook();
    NxVec3 out;
    EXPECT_FALSE(mesh->isPointInside({0, 0, 0}));
    EXPECT_FALSE(mesh->nearestOutside(NxVec3(0, 0, 0), out)) << "no pmap yet";

    const std::vector<NxU8> bytes = pmapBytes(*mesh, 32);
    ASSERT_TRUE(load(*mesh, bytes));
    const float cell = Cells(bytes).largest();
    // The first point is 1 deep; the others lie 0.05 to 0.1 under a face, and the last faces the
    // gap between the cubes.
    const NxVec3 points[] = {{0, 0, 0}, {0.9f, 0.1f, -0.2f}, {-0.8f, -0.85f, 0.9f},
                             {2.5f, 0.95f, 0.3f}, {1.6f, 0, 0}};
    for (const NxVec3& p : points) {
        ASSERT_TRUE(mesh->isPointInside(p));
        ASSERT_TRUE(mesh->nearestOutside(p, out));
        EXPECT_FALSE(mesh->isPointInside(out));
        const float depth = -solid.distance(p);
        const NxVec3 moved = out - p;
        EXPECT_GT(solid.distance(out), 0.0f);
        EXPECT_LT(solid.distance(out), 1.5f * cell) << "close to the surface";
        // Allows two cells beyond the true depth. The second point is 0.1 from its nearest face
        // and 1.9 from the opposite one, so leaving by the wrong side would exceed this.
        EXPECT_LT(std::sqrt(moved.dot(moved)), depth + 2.0f * cell) << "the short way out";
    }
    EXPECT_FALSE(mesh->nearestOutside(NxVec3(0, 3, 0), out)) << "already outside";
    EXPECT_FALSE(mesh->nearestOutside(NxVec3(50, 0, 0), out)) << "beyond the map";
}

} // namespace

// The bad-input test's forged cache: the header kept, every cell solid, the checksum sound,
// so that only the check of the cells against the mesh can refuse it.
TEST(NxPMap, ForgedAllSolidCacheKeepsItsHeaderAndChecksumAndIsRefused)
{
    using namespace nx::pmap;
    const auto mesh = Solid().add({0, 0, 0}, 1).cook();
    const std::vector<NxU8> good = pmapBytes(*mesh, 8);
    const std::vector<NxU8> forged = allSolidPMap(good);
    ASSERT_EQ(forged.size(), good.size());
    EXPECT_TRUE(std::equal(good.begin(), good.begin() + kCellsAt, forged.begin()));
    EXPECT_TRUE(std::all_of(forged.begin() + kCellsAt, forged.end() - kCrcBytes,
                            [](NxU8 b) { return b == 0xFF; }));
    const std::size_t crc = crcAt(forged.size());
    EXPECT_EQ(get32(forged.data() + crc), nx::crc32Of(forged.data(), crc));
    EXPECT_FALSE(load(*mesh, forged));
    EXPECT_TRUE(allSolidPMap(std::vector<NxU8>(kCellsAt)).empty());
}
