// Box contacts of our own: a box against another box and against one triangle by separating
// axes, with the mesh's edge kinds deciding which edges may push; the kinds found from a
// mesh's triangles; the reduction of a box's points over many triangles to the four that span
// them; the box pair's manifold keeping its impulses by feature; and the cache that skips the
// narrowphase of pairs still apart.
#include "nx/src/BoxBox.h"
#include "nx/src/BoxTriangle.h"
#include "nx/src/Collision.h"
#include "nx/src/MeshEdges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using nx::BoxBoxContact;
using nx::BoxTriangleContact;
using nx::EdgeKind;

constexpr btScalar kHalf = 20;
constexpr btScalar kMargin = 0.7f;
const btScalar kRoot2 = std::sqrt(btScalar(2)), kRoot3 = std::sqrt(btScalar(3));

btTransform pose(const btVector3& axis, btScalar angle, const btVector3& centre)
{
    return btTransform(btQuaternion(axis, angle), centre);
}

// Turns the box so that its corner (-1, -1, -1) points straight down.
btTransform cornerDown(const btVector3& centre)
{
    const btVector3 from = btVector3(-1, -1, -1).normalized(), to(0, -1, 0);
    const btVector3 axis = from.cross(to).normalized();
    return btTransform(btQuaternion(axis, std::acos(from.dot(to))), centre);
}

// A triangle of the given corners whose edge 0 is of `edge0` kind with `beyond0` the normal
// of the face across it; its other edges and its corners are real ones.
nx::ContactTriangle triangleOf(const btVector3& a, const btVector3& b, const btVector3& c,
                               EdgeKind edge0 = EdgeKind::Open,
                               const btVector3& beyond0 = btVector3(0, 0, 0))
{
    nx::ContactTriangle triangle;
    triangle.corner[0] = a;
    triangle.corner[1] = b;
    triangle.corner[2] = c;
    triangle.edge[0] = edge0;
    triangle.neighbourNormal[0] = beyond0;
    return triangle;
}

} // namespace

TEST(BoxTriangle, FaceEdgeAndCornerContactsHaveTheNormalsAndDepthsWorkedByHand)
{
    // A large floor triangle in y = 0, wound upwards, all edges real; a strip triangle whose
    // edge x = 0 (edge 0) is flat or a real edge; a roof whose ridge along x (edge 0) falls
    // away at 45 degrees towards -z; the top of a slab whose end x = 0 (edge 0) is convex,
    // the slab's end beyond it; and a wall's triangle in z = 0 facing -z whose corner at the
    // origin is a block's top corner, though both its edges there are flat diagonals of a fan.
    const nx::ContactTriangle floor = triangleOf({-500, 0, -500}, {-500, 0, 500}, {500, 0, 0});
    const nx::ContactTriangle flatStrip =
        triangleOf({0, 0, -100}, {0, 0, 100}, {200, 0, 0}, EdgeKind::Flat);
    const nx::ContactTriangle realStrip = triangleOf({0, 0, -100}, {0, 0, 100}, {200, 0, 0});
    const nx::ContactTriangle roof = triangleOf({-100, 0, 0}, {100, 0, 0}, {0, -100, -100},
                                                EdgeKind::Convex, {0, 1 / kRoot2, 1 / kRoot2});
    const nx::ContactTriangle slabTop = triangleOf({0, 0, 100}, {0, 0, -100}, {-200, 0, 0},
                                                   EdgeKind::Convex, {1, 0, 0});
    nx::ContactTriangle fan = triangleOf({0, 0, 0}, {200, -50, 0}, {200, -100, 0},
                                         EdgeKind::Flat);
    fan.edge[2] = EdgeKind::Flat;
    fan.cornerKinds[0] = 1u << static_cast<int>(EdgeKind::Flat) |
                         1u << static_cast<int>(EdgeKind::Convex);
    const btVector3 up(0, 1, 0), z(0, 0, 1);
    const btScalar tilt = SIMD_PI / 6; // 30 degrees
    // Tipped 30 degrees towards +x, off the slab's end: its up axis, and its bottom face's
    // slope down towards +x.
    const btVector3 tiltedUp(std::sin(tilt), std::cos(tilt), 0);
    const btVector3 tiltedAlong(std::cos(tilt), -std::sin(tilt), 0);
    struct Row {
        const char* name;
        btTransform box;
        const nx::ContactTriangle& triangle;
        btVector3 normal;
        btScalar distance;
        int count;
        BoxTriangleContact::Axis axis;
    };
    using Axis = BoxTriangleContact::Axis;
    const Row rows[] = {
        {"face flat, half a unit in", pose(z, 0, {0, kHalf - 0.5f, 0}), floor, up, -0.5f, 4,
         Axis::TriangleFace},
        {"face flat, 0.3 above: within the margin", pose(z, 0, {0, kHalf + 0.3f, 0}), floor,
         up, 0.3f, 4, Axis::TriangleFace},
        {"on its edge at 45 degrees", pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 - 0.5f, 0}),
         floor, up, -0.5f, 2, Axis::TriangleFace},
        {"on its corner", cornerDown({0, kHalf * kRoot3 - 0.5f, 0}), floor, up, -0.5f, 1,
         Axis::TriangleFace},
        // The box reaches 0.1 over the strip's edge x = 0: pushing it off sideways by 0.1 is
        // shorter than lifting it by 0.5, but a flat edge never pushes.
        {"past a flat edge by 0.1", pose(z, 0, {-kHalf + 0.1f, kHalf - 0.5f, 0}), flatStrip, up,
         -0.5f, 4, Axis::TriangleFace},
        {"past a real edge by 0.1", pose(z, 0, {-kHalf + 0.1f, kHalf - 0.5f, 0}), realStrip,
         {-1, 0, 0}, -0.1f, 2, Axis::BoxFace},
        // Tipping over the slab's end, the end's edge 0.3 into the bottom face, 5 short of
        // the face's middle; the crate's far half hangs beyond the end.
        {"tipping over a convex edge",
         btTransform(btQuaternion(z, -tilt), tiltedUp * (kHalf - 0.3f) + tiltedAlong * 5),
         slabTop, tiltedUp, -0.3f, 2, Axis::BoxFace},
        // Its bottom edge along z crosses the ridge along x half a unit deep.
        {"edge across a ridge", pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 - 0.5f, 0}), roof, up,
         -0.5f, 1, Axis::Edges},
        // Resting 0.3 into the block's top, half out over the wall: the wall's triangle meets
        // it at the corner alone, lifting it, not pushing it 19.5 out through the wall.
        {"on a block's corner in a fan of flat edges", pose(z, 0, {10, kHalf - 0.3f, -0.5f}),
         fan, up, -0.3f, 1, Axis::BoxFace},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoxTriangleContact contact;
        ASSERT_TRUE(nx::collideBoxTriangle(row.box, btVector3(kHalf, kHalf, kHalf), row.triangle,
                                           kMargin, contact));
        EXPECT_EQ(contact.axis, row.axis);
        EXPECT_NEAR(contact.normal.distance(row.normal), 0, 1e-4f);
        ASSERT_EQ(contact.count, row.count);
        for (int i = 0; i < contact.count; ++i) {
            EXPECT_NEAR(contact.distances[i], row.distance, 1e-3f) << "point " << i;
            // Each point lies on the triangle's side and the box's lies `distance` along.
            const btVector3 onBox = contact.points[i] + contact.normal * contact.distances[i];
            const btVector3 local = row.box.invXform(onBox).absolute();
            EXPECT_LE(std::max({local.x(), local.y(), local.z()}), kHalf + 1e-3f);
        }
    }
}

TEST(BoxTriangle, NoContactApartBesideBehindOrWhereTheFaceBeyondAnEdgeAnswers)
{
    const nx::ContactTriangle floor = triangleOf({-500, 0, -500}, {-500, 0, 500}, {500, 0, 0});
    nx::ContactTriangle oneSidedFloor = floor;
    oneSidedFloor.oneSided = true;
    // The wall below a ledge's rim: in z = 0 facing -z, the solid at z > 0 under y = 0; its
    // top edge (edge 0) is convex, the ledge's top beyond it.
    const nx::ContactTriangle wall =
        triangleOf({-100, 0, 0}, {100, 0, 0}, {0, -100, 0}, EdgeKind::Convex, {0, 1, 0});
    const btVector3 x(1, 0, 0), z(0, 0, 1);
    struct Row {
        const char* name;
        btTransform box;
        const nx::ContactTriangle& triangle;
    };
    const Row rows[] = {
        {"above, beyond the margin", pose(z, 0, {0, kHalf + 1, 0}), floor},
        {"on its edge, beyond the margin", pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 + 1, 0}),
         floor},
        {"level with it, beside it", pose(z, 0, {600, kHalf - 0.5f, 0}), floor},
        {"behind a one-sided face", pose(z, 0, {0, -kHalf + 0.5f, 0}), oneSidedFloor},
        // Turned 30 degrees about x, 3 units out from the wall and on the ledge's rim: its
        // lowest edge lies 7 below the top, mostly over the ledge, where the top answers.
        {"over the ledge's rim", pose(x, SIMD_PI / 6, {0, kHalf, -3}), wall},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoxTriangleContact contact;
        EXPECT_FALSE(nx::collideBoxTriangle(row.box, btVector3(kHalf, kHalf, kHalf),
                                            row.triangle, kMargin, contact));
    }
    // The same box against the wall with no ledge beyond the rim meets the wall.
    nx::ContactTriangle bareWall = wall;
    bareWall.edge[0] = EdgeKind::Open;
    bareWall.neighbourNormal[0] = {0, 0, 0};
    BoxTriangleContact contact;
    EXPECT_TRUE(nx::collideBoxTriangle(pose(x, SIMD_PI / 6, {0, kHalf, -3}),
                                       btVector3(kHalf, kHalf, kHalf), bareWall, kMargin,
                                       contact));
}

TEST(MeshEdges, KindsComeFromTheNeighbourAcrossEachEdge)
{
    // Two triangles share the edge from (0, 0, -1) to (0, 0, 1): the first lies in y = 0 on
    // the x < 0 side facing up, the second is folded about the edge by `degrees` (positive
    // falls away below the first one's front). Each has its own three vertices, as in a mesh
    // made of separate faces.
    struct Row {
        float degrees;
        EdgeKind kind;
    };
    const Row rows[] = {
        {0, EdgeKind::Flat},      {3, EdgeKind::Flat},     {-3, EdgeKind::Flat},
        {30, EdgeKind::Convex},   {90, EdgeKind::Convex},  {-30, EdgeKind::Concave},
        {-90, EdgeKind::Concave}, {180, EdgeKind::Open},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.degrees) + " degrees");
        const float a = row.degrees * 3.14159265f / 180;
        const float x = 2 * std::cos(a), y = -2 * std::sin(a);
        const std::vector<float> vertices = {0, 0, 1, 0, 0, -1, -2, 0, 0,
                                             0, 0, -1, 0, 0, 1, x, y, 0};
        const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 5};
        const std::vector<EdgeKind> kinds = nx::classifyEdges(vertices, indices).kinds;
        ASSERT_EQ(kinds.size(), 6u);
        EXPECT_EQ(kinds[0], row.kind);
        EXPECT_EQ(kinds[3], row.kind);
        // The other edges have no neighbour.
        for (int e : {1, 2, 4, 5})
            EXPECT_EQ(kinds[e], EdgeKind::Open) << "edge " << e;
    }
}

TEST(MeshEdges, AnEdgeOfThreeTrianglesIsARealEdgeAndBehindTheFaceConvexTurnsConcave)
{
    const std::vector<float> vertices = {0, 0, 1, 0, 0, -1, -2, 0, 0, 2, 0, 0, 0, 2, 0};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 1, 0, 3, 1, 0, 4};
    const std::vector<EdgeKind> kinds = nx::classifyEdges(vertices, indices).kinds;
    EXPECT_EQ(kinds[0], EdgeKind::Open);
    EXPECT_EQ(kinds[3], EdgeKind::Open);
    EXPECT_EQ(kinds[6], EdgeKind::Open);

    EXPECT_TRUE(nx::edgeIsActive(EdgeKind::Open, false));
    EXPECT_TRUE(nx::edgeIsActive(EdgeKind::Open, true));
    EXPECT_FALSE(nx::edgeIsActive(EdgeKind::Flat, false));
    EXPECT_FALSE(nx::edgeIsActive(EdgeKind::Flat, true));
    EXPECT_TRUE(nx::edgeIsActive(EdgeKind::Convex, false));
    EXPECT_FALSE(nx::edgeIsActive(EdgeKind::Convex, true));
    EXPECT_FALSE(nx::edgeIsActive(EdgeKind::Concave, false));
    EXPECT_TRUE(nx::edgeIsActive(EdgeKind::Concave, true));
}

TEST(BoxMeshPoints, TheSeamOfTwoTrianglesGivesWayToTheFacesCorners)
{
    // A face lying flat across the diagonal of two triangles: each triangle's clip gives two
    // corners and the points where the face's edges cross the diagonal, all equally deep.
    const btVector3 up(0, 1, 0);
    std::vector<nx::BoxMeshPoint> points = {
        {up, {-20, 0, -20}, -0.5f}, {up, {5, 0, -5}, -0.5f},  {up, {20, 0, -20}, -0.5f},
        {up, {20, 0, 20}, -0.5f},   {up, {-5, 0, 5}, -0.5f},  {up, {5, 0, -5}, -0.5f},
        {up, {-20, 0, 20}, -0.5f},  {up, {-5, 0, 5}, -0.5f},
    };
    const int count = nx::reduceBoxMeshPoints(points.data(), static_cast<int>(points.size()));
    ASSERT_EQ(count, 4);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(std::fabs(points[i].point.x()), 20);
        EXPECT_FLOAT_EQ(std::fabs(points[i].point.z()), 20);
    }
    // A deeper point always stays.
    points.push_back({up, {0, 0, 0}, -2});
    const int again = nx::reduceBoxMeshPoints(points.data(), static_cast<int>(points.size()));
    ASSERT_EQ(again, 4);
    EXPECT_FLOAT_EQ(points[0].distance, -2);
}

TEST(MeshEdges, AClosedOutwardMeshIsOneSidedAndKnowsItsCorners)
{
    // A cube's 8 corners and 12 triangles, wound outwards; the same wound inwards; and the
    // cube with one triangle left out.
    std::vector<float> vertices;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            vertices.push_back(i >> k & 1 ? 1.0f : -1.0f);
    const std::vector<std::uint32_t> outward = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6,
                                                0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7,
                                                0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    std::vector<std::uint32_t> inward = outward;
    for (std::size_t t = 0; t < inward.size(); t += 3)
        std::swap(inward[t + 1], inward[t + 2]);
    const std::vector<std::uint32_t> open(outward.begin(), outward.end() - 3);

    const nx::MeshEdges cube = nx::classifyEdges(vertices, outward);
    EXPECT_TRUE(cube.closedOutward);
    EXPECT_FALSE(nx::classifyEdges(vertices, inward).closedOutward);
    EXPECT_FALSE(nx::classifyEdges(vertices, open).closedOutward);
    // Each face's diagonal is flat, its rim convex, and every corner a real one.
    for (std::size_t t = 0; t < outward.size() / 3; ++t) {
        int flat = 0, convex = 0;
        for (int e = 0; e < 3; ++e) {
            flat += cube.kinds[3 * t + e] == EdgeKind::Flat;
            convex += cube.kinds[3 * t + e] == EdgeKind::Convex;
            EXPECT_TRUE(nx::cornerIsActive(cube.cornerKinds[3 * t + e], false));
            EXPECT_FALSE(nx::cornerIsActive(cube.cornerKinds[3 * t + e], true));
        }
        EXPECT_EQ(flat, 1) << "triangle " << t;
        EXPECT_EQ(convex, 2) << "triangle " << t;
    }
}

TEST(MeshEdges, TheMiddleOfAFlatFanIsNoCorner)
{
    // Four triangles around the origin in y = 0, facing up: the middle's edges are all flat.
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 1};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    const nx::MeshEdges fan = nx::classifyEdges(vertices, indices);
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_FALSE(nx::cornerIsActive(fan.cornerKinds[3 * t], false)) << "triangle " << t;
        EXPECT_TRUE(nx::cornerIsActive(fan.cornerKinds[3 * t + 1], false)) << "triangle " << t;
    }
}

TEST(SeparationCache, APairStaysApartOnlyWhileNoPointOfTheBoxHasCrossedTheGap)
{
    // A box of half extents 20 remembered 1 unit apart (less the cache's round-off margin of
    // 0.01) from a body at the origin; then moved or turned, or the other body moved.
    const btVector3 half(kHalf, kHalf, kHalf), z(0, 0, 1);
    const btTransform start = pose(z, 0, {0, 50, 0});
    const btTransform origin = btTransform::getIdentity();
    struct Row {
        const char* name;
        btTransform box, other;
        bool apart;
    };
    const Row rows[] = {
        {"unmoved", start, origin, true},
        {"moved 0.9", pose(z, 0, {0, 49.1f, 0}), origin, true},
        {"moved 1.1", pose(z, 0, {0, 48.9f, 0}), origin, false},
        {"the other body moved 1.1 towards it", start, pose(z, 0, {0, 1.1f, 0}), false},
        {"both moved together", pose(z, 0, {300, 50, 0}), pose(z, 0, {300, 0, 0}), true},
        // A turn of 0.01 moves the box's points by up to 0.01 x 20 per turned axis.
        {"turned 0.01", pose(z, 0.01f, {0, 50, 0}), origin, true},
        {"turned 0.03", pose(z, 0.03f, {0, 50, 0}), origin, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nx::SeparationCache cache;
        EXPECT_FALSE(cache.stillApart(start, origin, half)) << "nothing remembered yet";
        cache.remember(start, origin, 1);
        EXPECT_EQ(cache.stillApart(row.box, row.other, half), row.apart);
    }
    nx::SeparationCache touching;
    touching.remember(start, origin, 0);
    EXPECT_FALSE(touching.stillApart(start, origin, half)) << "touching pairs are never skipped";
}

TEST(BoxBox, FaceEdgeAndCornerContactsHaveTheNormalsAndDepthsWorkedByHand)
{
    // Box A meets box B, B at the origin and upright unless the row turns it; both of half
    // extents 20. The normal points from B to A, here always up.
    const btVector3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const btVector3 half(kHalf, kHalf, kHalf);
    const btTransform upright = btTransform::getIdentity();
    struct Row {
        const char* name;
        btTransform a, b;
        btScalar distance;
        int count;
        BoxBoxContact::Axis axis;
    };
    using Axis = BoxBoxContact::Axis;
    const Row rows[] = {
        {"face on face, half a unit in", pose(z, 0, {0, 2 * kHalf - 0.5f, 0}), upright, -0.5f, 4,
         Axis::FaceA},
        // Overlapping over x in [5, 20] and z in [-10, 20]: the clipped corners.
        {"face on face, offset", pose(z, 0, {25, 2 * kHalf - 0.5f, 10}), upright, -0.5f, 4,
         Axis::FaceA},
        // A's lowest edge along z crosses B's highest edge along x.
        {"edge on edge, crossed", pose(z, SIMD_PI / 4, {0, 4 * kHalf / kRoot2 - 0.5f, 0}),
         pose(x, SIMD_PI / 4, {0, 0, 0}), -0.5f, 1, Axis::Edges},
        // A's corner on B's top: B's face is the reference, A's corner the one point.
        {"corner on face", cornerDown({3, kHalf + kHalf * kRoot3 - 0.5f, -4}), upright, -0.5f,
         1, Axis::FaceB},
        // An octagon of overlap, reduced to four of its corners.
        {"turned 45 degrees on a face", pose(y, SIMD_PI / 4, {0, 2 * kHalf - 0.5f, 0}),
         upright, -0.5f, 4, Axis::FaceA},
        {"face on face, 0.3 apart: within the margin", pose(z, 0, {0, 2 * kHalf + 0.3f, 0}),
         upright, 0.3f, 4, Axis::FaceA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoxBoxContact contact;
        ASSERT_TRUE(nx::collideBoxBox(row.a, half, row.b, half, kMargin, contact));
        EXPECT_EQ(contact.axis, row.axis);
        EXPECT_NEAR(contact.normal.distance(y), 0, 1e-4f);
        EXPECT_NEAR(contact.separation, row.distance, 1e-3f);
        ASSERT_EQ(contact.count, row.count);
        for (int i = 0; i < contact.count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(contact.distances[i], row.distance, 1e-3f);
            // Each point lies on B's surface, and `distance` along the normal on A's.
            const btVector3 onA = contact.points[i] + contact.normal * contact.distances[i];
            const btVector3 inB = row.b.invXform(contact.points[i]).absolute();
            const btVector3 inA = row.a.invXform(onA).absolute();
            EXPECT_NEAR(std::max({inB.x(), inB.y(), inB.z()}), kHalf, 1e-3f);
            EXPECT_NEAR(std::max({inA.x(), inA.y(), inA.z()}), kHalf, 1e-3f);
            for (int j = 0; j < i; ++j)
                EXPECT_NE(contact.ids[i], contact.ids[j]) << "point " << j;
        }
    }
}

TEST(BoxBox, ApartBeyondTheMarginGivesNothingAndAGapNoLargerThanTheDistance)
{
    const btVector3 half(kHalf, kHalf, kHalf), x(1, 0, 0), z(0, 0, 1);
    struct Row {
        const char* name;
        btTransform a, b;
        btScalar gap; // the boxes' true distance
    };
    const Row rows[] = {
        {"face over face, 1 apart", pose(z, 0, {0, 2 * kHalf + 1, 0}), pose(z, 0, {0, 0, 0}), 1},
        {"side by side, 5 apart", pose(z, 0, {2 * kHalf + 5, 0, 0}), pose(z, 0, {0, 0, 0}), 5},
        {"edge over edge, crossed, 1 apart",
         pose(z, SIMD_PI / 4, {0, 4 * kHalf / kRoot2 + 1, 0}), pose(x, SIMD_PI / 4, {0, 0, 0}),
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoxBoxContact contact;
        EXPECT_FALSE(nx::collideBoxBox(row.a, half, row.b, half, kMargin, contact));
        EXPECT_GT(contact.separation, kMargin);
        EXPECT_LE(contact.separation, row.gap + 1e-3f);
        // Swapped, the same.
        EXPECT_FALSE(nx::collideBoxBox(row.b, half, row.a, half, kMargin, contact));
    }
}

TEST(BoxBox, AFeatureKeepsItsIdWhileTheBoxSlidesOrSitsFlushAndTheAxisHoldsThroughATilt)
{
    const btVector3 half(kHalf, kHalf, kHalf), z(0, 0, 1), x(1, 0, 0);
    const btTransform below = btTransform::getIdentity();
    BoxBoxContact first, moved, tilted;
    ASSERT_TRUE(nx::collideBoxBox(pose(z, 0, {25, 2 * kHalf - 0.5f, 10}), half, below, half,
                                  kMargin, first));
    ASSERT_TRUE(nx::collideBoxBox(pose(z, 0, {25.3f, 2 * kHalf - 0.4f, 10.2f}), half, below,
                                  half, kMargin, moved));
    ASSERT_EQ(first.count, moved.count);
    for (int i = 0; i < first.count; ++i) {
        SCOPED_TRACE(i);
        // The same feature makes the point nearest to where it was.
        int nearest = 0;
        for (int j = 1; j < moved.count; ++j)
            if (moved.points[j].distance(first.points[i]) <
                moved.points[nearest].distance(first.points[i]))
                nearest = j;
        EXPECT_EQ(moved.ids[nearest], first.ids[i]);
    }
    // Stacked flush, a hair to either side: the same corners, not the crossings beside them.
    BoxBoxContact flush, hairLeft, hairRight;
    ASSERT_TRUE(nx::collideBoxBox(pose(z, 0, {0, 2 * kHalf - 0.5f, 0}), half, below, half,
                                  kMargin, flush));
    ASSERT_TRUE(nx::collideBoxBox(pose(z, 0, {-0.005f, 2 * kHalf - 0.5f, 0}), half, below,
                                  half, kMargin, hairLeft));
    ASSERT_TRUE(nx::collideBoxBox(pose(z, 0, {0.005f, 2 * kHalf - 0.5f, 0.005f}), half, below,
                                  half, kMargin, hairRight));
    ASSERT_EQ(flush.count, 4);
    for (const BoxBoxContact* other : {&hairLeft, &hairRight}) {
        ASSERT_EQ(other->count, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::count(other->ids, other->ids + 4, flush.ids[i]), 1) << "point " << i;
    }
    // Tipped by a thousandth of a radian about x, A's face is still the reference: B's face
    // separates the boxes by round-off more.
    ASSERT_TRUE(nx::collideBoxBox(pose(x, 1e-3f, {0, 2 * kHalf - 0.5f, 0}), half, below, half,
                                  kMargin, tilted));
    EXPECT_EQ(tilted.axis, BoxBoxContact::Axis::FaceA);
    EXPECT_EQ(tilted.count, 4);
    // The pair's last axis: B's top face stays while it does as well as A's bottom; an edge
    // axis does not, though A's edge z across B's edge x lies along both faces' normal.
    BoxBoxContact kept, notKept;
    ASSERT_TRUE(nx::collideBoxBox(pose(x, 1e-3f, {0, 2 * kHalf - 0.5f, 0}), half, below, half,
                                  kMargin, kept, 3 + 1));
    EXPECT_EQ(kept.axis, BoxBoxContact::Axis::FaceB);
    EXPECT_EQ(kept.count, 4);
    ASSERT_TRUE(nx::collideBoxBox(pose(x, 1e-3f, {0, 2 * kHalf - 0.5f, 0}), half, below, half,
                                  kMargin, notKept, 6 + 3 * 2 + 0));
    EXPECT_EQ(notKept.axis, BoxBoxContact::Axis::FaceA);
    EXPECT_EQ(notKept.count, 4);
}

TEST(BoxBoxCollision, APointKeepsItsImpulsesWhileTheSameFeaturesMakeIt)
{
    // Two boxes in a collision world of ours: A rests half a unit into B's top, offset so
    // that four clipped corners touch; the solver's impulses are written into the manifold.
    nx::CollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    btBoxShape shape(btVector3(kHalf, kHalf, kHalf));
    btCollisionObject a, b;
    a.setCollisionShape(&shape);
    b.setCollisionShape(&shape);
    const btVector3 z(0, 0, 1);
    a.setWorldTransform(pose(z, 0, {25, 2 * kHalf - 0.5f, 10}));
    b.setWorldTransform(btTransform::getIdentity());
    world.addCollisionObject(&a);
    world.addCollisionObject(&b);
    auto manifold = [&]() -> btPersistentManifold& {
        world.performDiscreteCollisionDetection();
        EXPECT_EQ(dispatcher.getNumManifolds(), 1);
        return *dispatcher.getManifoldByIndexInternal(0);
    };
    btPersistentManifold& first = manifold();
    ASSERT_EQ(first.getNumContacts(), 4);
    std::vector<std::pair<int, btScalar>> impulses;
    for (int i = 0; i < first.getNumContacts(); ++i) {
        btManifoldPoint& point = first.getContactPoint(i);
        point.m_appliedImpulse = 10 + btScalar(i);
        point.m_appliedImpulseLateral1 = 20 + btScalar(i);
        impulses.emplace_back(point.m_index0, point.m_appliedImpulse);
    }

    // Slid a little and pressed deeper: the same corners, each with its own impulses back,
    // whatever order the manifold now holds them in.
    a.setWorldTransform(pose(z, 0, {25.4f, 2 * kHalf - 0.7f, 9.8f}));
    btPersistentManifold& slid = manifold();
    ASSERT_EQ(slid.getNumContacts(), 4);
    for (int i = 0; i < slid.getNumContacts(); ++i) {
        const btManifoldPoint& point = slid.getContactPoint(i);
        SCOPED_TRACE(point.m_index0);
        const auto same = std::find_if(impulses.begin(), impulses.end(), [&](const auto& p) {
            return p.first == point.m_index0;
        });
        ASSERT_NE(same, impulses.end());
        EXPECT_EQ(point.m_appliedImpulse, same->second);
        EXPECT_EQ(point.m_appliedImpulseLateral1, same->second + 10);
        EXPECT_NEAR(point.getDistance(), -0.7f, 1e-3f);
    }

    // Turned onto its edge, other features touch: the solver starts them from nothing.
    a.setWorldTransform(pose(z, SIMD_PI / 4, {10, kHalf + kHalf * kRoot2 - 0.5f, 10}));
    btPersistentManifold& edge = manifold();
    ASSERT_EQ(edge.getNumContacts(), 2);
    for (int i = 0; i < edge.getNumContacts(); ++i)
        EXPECT_EQ(edge.getContactPoint(i).m_appliedImpulse, 0) << "point " << i;

    // Turned 45 degrees about y and moved off B's corner: their bounds still overlap, so the
    // pair stays, but the boxes are 16 root 2 - 20 = 2.6 apart, beyond the margin: nothing.
    a.setWorldTransform(pose(btVector3(0, 1, 0), SIMD_PI / 4, {36, 0, 36}));
    EXPECT_EQ(manifold().getNumContacts(), 0);
}
