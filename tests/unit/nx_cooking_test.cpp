// Cooking triangle meshes and reading them back: the format round trip, the descriptor
// checks, and refusal of every kind of damaged cooked data.
#include "support/ByteStream.h"
#include "nx/NxPhysics.h"
#include "nx/src/Checksums.h"
#include "nx/src/CookedFormat.h"
#include "nx/src/TriangleMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

// Ties the close to scope exit, so a fatal assertion that returns early from a test can't leave
// cooking open for the tests that follow.
struct CookingSession {
    CookingSession() { NxInitCooking(); }
    ~CookingSession() { NxCloseCooking(); }
};

struct Geometry {
    std::vector<float> vertices;
    std::vector<NxU32> indices;
};

// An axis-aligned box as 8 shared corners and 12 outward-facing triangles.
Geometry box(NxVec3 centre, float half)
{
    // The bits of c choose the corner's signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
    // (binary 101) is therefore +x, -y, +z.
    Geometry g;
    for (int c = 0; c < 8; ++c) {
        g.vertices.push_back(centre.x + ((c & 1) ? half : -half));
        g.vertices.push_back(centre.y + ((c & 2) ? half : -half));
        g.vertices.push_back(centre.z + ((c & 4) ? half : -half));
    }
    // Corners run around each face so that both triangles cut from it face outward. In {1, 3, 7,
    // 5}, the step 1 to 3 goes along +y and 3 to 7 along +z, and y cross z points to +x, the side
    // that face is on.
    const NxU32 quads[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                               {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    for (const auto& q : quads)
        g.indices.insert(g.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return g;
}

// The descriptor only points into g, so g has to outlive it and its vectors must not be resized
// while it is in use.
NxTriangleMeshDesc describe(const Geometry& g)
{
    NxTriangleMeshDesc desc;
    desc.numVertices = static_cast<NxU32>(g.vertices.size() / 3);
    desc.numTriangles = static_cast<NxU32>(g.indices.size() / 3);
    desc.pointStrideBytes = 12;
    desc.triangleStrideBytes = 12;
    desc.points = g.vertices.data();
    desc.triangles = g.indices.data();
    return desc;
}

std::vector<NxU8> cook(const Geometry& g)
{
    // Opens its own session, which may nest inside one the caller already holds because opens are
    // counted.
    CookingSession session;
    ByteStream out;
    EXPECT_TRUE(NxCookTriangleMesh(describe(g), out));
    return out.bytes;
}

std::unique_ptr<nx::TriangleMeshImpl> read(const std::vector<NxU8>& bytes)
{
    return nx::readCookedMesh(ByteStream(bytes));
}

// Where the fields of cooked data lie, for a mesh of the given counts.
struct Layout {
    // The sections follow each other as header, vertices, indices, BVH size, BVH and checksum.
    // Members are initialised in declaration order and each offset builds on the one before, so
    // that order must stay. The checksum is found from the end, since the mesh counts don't give
    // the length of the BVH.
    std::size_t vertices = nx::kCookedHeaderBytes, indices, bvhSize, bvh, crc;
    Layout(const Geometry& g, std::size_t totalSize)
        : indices(vertices + g.vertices.size() / 3 * nx::kCookedVertexBytes),
          bvhSize(indices + g.indices.size() / 3 * nx::kCookedTriangleBytes),
          bvh(bvhSize + nx::kCookedBvhSizeBytes), crc(totalSize - nx::kCookedCrcBytes)
    {
    }
};

// Copies bytes rather than casting the pointer, so the offset need not be aligned.
void put32(std::vector<NxU8>& bytes, std::size_t at, NxU32 v) { std::memcpy(&bytes[at], &v, 4); }

NxU32 get32(const std::vector<NxU8>& bytes, std::size_t at)
{
    NxU32 v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

// Recomputes the trailing checksum, so that a test reaches the check behind it.
void reseal(std::vector<NxU8>& bytes)
{
    // The checksum covers everything before it, header included, and is not part of its own input.
    const std::size_t body = bytes.size() - nx::kCookedCrcBytes;
    put32(bytes, body, nx::crc32Of(bytes.data(), body));
}

TEST(NxCooking, RoundTripKeepsCountsVerticesAndIndices)
{
    const Geometry cube = box({1, 2, 3}, 5);
    const std::vector<NxU8> cooked = cook(cube);
    EXPECT_EQ(cooked, cook(cube)) << "cooking is deterministic";

    std::unique_ptr<nx::TriangleMeshImpl> mesh = read(cooked);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->getNbVertices(), 8u);
    EXPECT_EQ(mesh->getNbTriangles(), 12u);
    EXPECT_EQ(mesh->vertices(), cube.vertices);
    EXPECT_EQ(mesh->indices(), cube.indices);
    EXPECT_NE(mesh->staticShape(), nullptr);
    EXPECT_NE(mesh->triangleInfoMap(), nullptr);
    EXPECT_FALSE(mesh->hasPMap());
    // Centre (1, 2, 3) with half size 5 gives -4 to 6, -3 to 7 and -2 to 8; the exact comparison
    // leaves no room for an added margin.
    EXPECT_EQ(mesh->boundsMin(), NxVec3(-4, -3, -2));
    EXPECT_EQ(mesh->boundsMax(), NxVec3(6, 7, 8));
}

TEST(NxCooking, SixteenBitIndicesAndWideStridesCookTheSameMesh)
{
    const Geometry cube = box({0, 0, 0}, 1);
    // The unused members widen the strides to 16 and 8 bytes. Their fillers, 9 and 0xffff, would
    // show up in the output if the cooker ignored a stride, and 0xffff is also no valid index into
    // 8 vertices.
    struct Point { float x, y, z, unused; };
    struct Triangle { NxU16 a, b, c, unused; };
    std::vector<Point> points;
    for (std::size_t i = 0; i < cube.vertices.size(); i += 3)
        points.push_back({cube.vertices[i], cube.vertices[i + 1], cube.vertices[i + 2], 9});
    std::vector<Triangle> triangles;
    for (std::size_t i = 0; i < cube.indices.size(); i += 3)
        triangles.push_back({static_cast<NxU16>(cube.indices[i]),
                             static_cast<NxU16>(cube.indices[i + 1]),
                             static_cast<NxU16>(cube.indices[i + 2]), 0xffff});

    NxTriangleMeshDesc desc = describe(cube);
    desc.flags = NX_MF_16_BIT_INDICES;
    desc.points = points.data();
    desc.pointStrideBytes = sizeof(Point);
    desc.triangles = triangles.data();
    desc.triangleStrideBytes = sizeof(Triangle);
    CookingSession session;
    ByteStream out;
    ASSERT_TRUE(NxCookTriangleMesh(desc, out));
    EXPECT_EQ(out.bytes, cook(cube)) << "stored as 32-bit indices, packed points";
}

TEST(NxCooking, CookingOutsideInitAndCloseFailsAndWritesNothing)
{
    const Geometry cube = box({0, 0, 0}, 1);
    ByteStream out;
    NxCloseCooking(); // closing what is not open is harmless
    EXPECT_FALSE(NxCookTriangleMesh(describe(cube), out));
    EXPECT_TRUE(out.bytes.empty());

    // Opens are counted: after two opens the first close leaves cooking usable and the second ends
    // it.
    ASSERT_TRUE(NxInitCooking());
    ASSERT_TRUE(NxInitCooking());
    NxCloseCooking();
    EXPECT_TRUE(NxCookTriangleMesh(describe(cube), out)) << "still open once";
    EXPECT_FALSE(out.bytes.empty());
    NxCloseCooking();

    // A fresh stream, because the first one already holds the mesh cooked above and could no
    // longer show that nothing was written.
    ByteStream after;
    EXPECT_FALSE(NxCookTriangleMesh(describe(cube), after));
    EXPECT_TRUE(after.bytes.empty());
}

TEST(NxCooking, InvalidDescriptorsAreRefusedWithoutWriting)
{
    Geometry cube = box({0, 0, 0}, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case spoils one thing in an otherwise good cube. Index 8 is the first invalid one for 8
    // vertices, and element 23 is the last coordinate, so a check that stops early is caught.
    // Oversized counts must be refused before the arrays are walked, and on the count itself: (1u
    // << 30) triangles of 12 bytes make 3 * 2^32, which wraps to 0 in 32 bits.
    const std::vector<std::pair<std::string, std::function<void(NxTriangleMeshDesc&, Geometry&)>>>
        cases = {
            {"no vertices", [](auto& d, auto&) { d.numVertices = 0; }},
            {"no triangles", [](auto& d, auto&) { d.numTriangles = 0; }},
            {"no points", [](auto& d, auto&) { d.points = nullptr; }},
            {"no triangles pointer", [](auto& d, auto&) { d.triangles = nullptr; }},
            {"point stride short", [](auto& d, auto&) { d.pointStrideBytes = 8; }},
            {"triangle stride short", [](auto& d, auto&) { d.triangleStrideBytes = 8; }},
            {"16-bit stride short",
             [](auto& d, auto&) { d.flags = NX_MF_16_BIT_INDICES; d.triangleStrideBytes = 5; }},
            {"index out of range", [](auto&, auto& g) { g.indices[7] = 8; }},
            {"NaN point", [nan](auto&, auto& g) { g.vertices[4] = nan; }},
            {"infinite point", [inf](auto&, auto& g) { g.vertices[23] = -inf; }},
            {"vertex count past bound", [](auto& d, auto&) { d.numVertices = 0xffffffffu; }},
            {"triangle count past bound", [](auto& d, auto&) { d.numTriangles = 1u << 30; }},
            {"heightfield", [](auto& d, auto&) { d.heightFieldVerticalAxis = NX_Y; }},
        };
    // Held open for the whole loop, so that a refusal comes from the descriptor and not from
    // cooking being closed.
    CookingSession session;
    for (const auto& [name, spoil] : cases) {
        // A fresh copy for each case. The descriptor points into g, so a case that overwrites an
        // element of g is seen through desc as well.
        Geometry g = cube;
        NxTriangleMeshDesc desc = describe(g);
        spoil(desc, g);
        EXPECT_FALSE(desc.isValid()) << name;
        ByteStream out;
        EXPECT_FALSE(NxCookTriangleMesh(desc, out)) << name;
        EXPECT_TRUE(out.bytes.empty()) << name;
    }
    // The unspoiled descriptor passes, which shows that the refusals come from the changes made.
    EXPECT_TRUE(describe(cube).isValid());
}

TEST(NxCooking, DamagedCookedDataIsRejected)
{
    const Geometry cube = box({0, 0, 0}, 1);
    const std::vector<NxU8> good = cook(cube);
    const Layout at(cube, good.size());
    ASSERT_TRUE(read(good));

    // The BVH of a mesh of the same size elsewhere, and of a mesh of another size.
    const std::vector<NxU8> moved = cook(box({50, 0, 0}, 1));
    Geometry twoCubes = box({0, 0, 0}, 1);
    const Geometry second = box({3, 0, 0}, 1);
    // The second cube's vertices are appended after the first 8, so its indices shift by 8.
    for (NxU32 i : second.indices)
        twoCubes.indices.push_back(i + 8);
    twoCubes.vertices.insert(twoCubes.vertices.end(), second.vertices.begin(),
                             second.vertices.end());
    const std::vector<NxU8> bigger = cook(twoCubes);
    const Layout biggerAt(twoCubes, bigger.size());
    // Keeps the good header, vertices and indices but takes everything from the BVH size onward
    // from the other blob. The foreign checksum that comes along is overwritten by reseal, leaving
    // a well-formed file whose tree doesn't belong to its triangles.
    auto withBvhOf = [&](const std::vector<NxU8>& other, std::size_t otherBvhSize) {
        std::vector<NxU8> b(good.begin(), good.begin() + at.bvhSize);
        b.insert(b.end(), other.begin() + otherBvhSize, other.end());
        reseal(b);
        return b;
    };

    // Cases that reseal carry a matching checksum, so only a check of the content can refuse them.
    // Byte 20 of the indices is the sixth index, set to 8 where 7 is the highest valid one; byte 8
    // of the vertices is the first vertex's z, and 0x7fc00000 is a quiet NaN.
    const std::vector<std::pair<std::string, std::function<void(std::vector<NxU8>&)>>> cases = {
        {"empty", [](auto& b) { b.clear(); }},
        {"wrong magic", [](auto& b) { b[nx::kCookedMagicAt] ^= 0x20; reseal(b); }},
        {"wrong version", [](auto& b) { put32(b, nx::kCookedVersionAt, 2); reseal(b); }},
        {"huge vertex count", [](auto& b) { put32(b, nx::kCookedVertexCountAt, 0xfffffff0u); }},
        {"huge triangle count",
         [](auto& b) { put32(b, nx::kCookedTriangleCountAt, 0x7fffffffu); }},
        {"zero triangles",
         [](auto& b) { put32(b, nx::kCookedTriangleCountAt, 0); reseal(b); }},
        {"index out of range", [&](auto& b) { put32(b, at.indices + 20, 8); reseal(b); }},
        {"NaN vertex", [&](auto& b) { put32(b, at.vertices + 8, 0x7fc00000u); reseal(b); }},
        {"bad checksum", [&](auto& b) { b[at.crc] ^= 1; }},
        {"truncated by one byte", [](auto& b) { b.pop_back(); }},
        {"truncated in the vertices", [&](auto& b) { b.resize(at.vertices + 20); }},
        {"BVH size larger than the blob",
         [&](auto& b) {
             // The size grows by 16 and 16 zero bytes go in before the checksum, so size field and
             // total length still agree and the mismatch lies inside the BVH data.
             put32(b, at.bvhSize, get32(b, at.bvhSize) + 16);
             b.insert(b.begin() + static_cast<long>(at.crc), 16, 0);
             reseal(b);
         }},
        {"BVH size smaller than the blob",
         [&](auto& b) {
             // The mirror case: the last 16 BVH bytes are cut and the size lowered to match.
             put32(b, at.bvhSize, get32(b, at.bvhSize) - 16);
             b.erase(b.begin() + static_cast<long>(at.crc) - 16,
                     b.begin() + static_cast<long>(at.crc));
             reseal(b);
         }},
        {"BVH size past bound", [&](auto& b) { put32(b, at.bvhSize, 0x7fffffffu); }},
        {"BVH of a mesh elsewhere", [&](auto& b) { b = withBvhOf(moved, at.bvhSize); }},
        {"BVH of a bigger mesh", [&](auto& b) { b = withBvhOf(bigger, biggerAt.bvhSize); }},
    };
    for (const auto& [name, spoil] : cases) {
        std::vector<NxU8> bytes = good;
        spoil(bytes);
        EXPECT_FALSE(read(bytes)) << name;
    }
}

TEST(NxCooking, EveryFlippedByteAndEveryTruncationIsRejected)
{
    const std::vector<NxU8> good = cook(box({0, 0, 0}, 1));
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<NxU8> flipped = good;
        // Changes a single bit, which a CRC-32 is certain to detect. The loop also reaches the
        // stored checksum itself, and the truncations run from length 0 to one byte short.
        flipped[i] ^= 0x10;
        EXPECT_FALSE(read(flipped)) << "byte " << i;
        EXPECT_FALSE(read(std::vector<NxU8>(good.begin(), good.begin() + i))) << "length " << i;
    }
}

// The checksum only catches accidents. A blob rewritten on purpose, checksum and all, must be
// refused or, if what was changed is harmless, give a mesh that is safe to query.
TEST(NxCooking, CraftedBvhBlobsAreRefusedOrHarmless)
{
    const Geometry cube = box({0, 0, 0}, 1);
    const std::vector<NxU8> good = cook(cube);
    const Layout at(cube, good.size());
    // Values at the edges of counts, offsets and signed reads: as signed numbers 0x80000000 is the
    // minimum, 0xffffffff is -1 and 0xfffffff0 is -16.
    const NxU32 hostile[] = {0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffff0u, 100};
    int refused = 0, accepted = 0;
    // Overwrites the BVH one 32-bit word at a time and stops before the checksum, which reseal
    // rewrites.
    for (std::size_t word = at.bvh; word + 4 <= at.crc; word += 4) {
        for (NxU32 value : hostile) {
            std::vector<NxU8> bytes = good;
            // Writing the value already there would leave the good blob and count as an acceptance
            // that proves nothing.
            if (get32(bytes, word) == value)
                continue;
            put32(bytes, word, value);
            reseal(bytes);
            std::unique_ptr<nx::TriangleMeshImpl> mesh = read(bytes);
            if (!mesh) {
                ++refused;
                continue;
            }
            // Loading is not enough: an accepted mesh is put to use, so that a bad link or count
            // let through by the reader would show up here.
            ++accepted;
            NxPMap pmap; // walks the BVH with rays along all three axes
            ASSERT_TRUE(NxCreatePMap(pmap, *mesh, 6));
            NxReleasePMap(pmap);
        }
    }
    // Both outcomes have to occur. With no refusals the reader would be checking nothing, and with
    // no acceptances the queries above would never have run.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0) << "bounds and padding changes are harmless";
}

} // namespace
