// Box contacts of our own: a box against one triangle by separating axes, with the mesh's
// edge kinds deciding which edges may push; the kinds found from a mesh's triangles; and the
// reduction of a box's points over many triangles to the four that span them.
#include "nx/src/BoxTriangle.h"
#include "nx/src/MeshEdges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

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

} // namespace

TEST(BoxTriangle, FaceEdgeAndCornerContactsHaveTheNormalsAndDepthsWorkedByHand)
{
    // A large floor triangle in y = 0, wound upwards, all edges real; a strip triangle whose
    // edge x = 0 (edge 0) is flat or a real edge; a roof whose ridge along x (edge 0) falls
    // away at 45 degrees towards -z; the top of a slab whose end x = 0 (edge 0) is convex.
    const btVector3 floor[3] = {{-500, 0, -500}, {-500, 0, 500}, {500, 0, 0}};
    const btVector3 strip[3] = {{0, 0, -100}, {0, 0, 100}, {200, 0, 0}};
    const btVector3 roof[3] = {{-100, 0, 0}, {100, 0, 0}, {0, -100, -100}};
    const btVector3 slabTop[3] = {{0, 0, 100}, {0, 0, -100}, {-200, 0, 0}};
    const btVector3 up(0, 1, 0), z(0, 0, 1);
    const btScalar tilt = SIMD_PI / 6; // 30 degrees
    // Tipped 30 degrees towards +x, off the slab's end: its up axis, and its bottom face's
    // slope down towards +x.
    const btVector3 tiltedUp(std::sin(tilt), std::cos(tilt), 0);
    const btVector3 tiltedAlong(std::cos(tilt), -std::sin(tilt), 0);
    struct Row {
        const char* name;
        btTransform box;
        const btVector3* triangle;
        EdgeKind edge0;
        btVector3 normal;
        btScalar distance;
        int count;
        BoxTriangleContact::Axis axis;
    };
    using Axis = BoxTriangleContact::Axis;
    const Row rows[] = {
        {"face flat, half a unit in", pose(z, 0, {0, kHalf - 0.5f, 0}), floor, EdgeKind::Open,
         up, -0.5f, 4, Axis::TriangleFace},
        {"face flat, 0.3 above: within the margin", pose(z, 0, {0, kHalf + 0.3f, 0}), floor,
         EdgeKind::Open, up, 0.3f, 4, Axis::TriangleFace},
        {"on its edge at 45 degrees", pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 - 0.5f, 0}),
         floor, EdgeKind::Open, up, -0.5f, 2, Axis::TriangleFace},
        {"on its corner", cornerDown({0, kHalf * kRoot3 - 0.5f, 0}), floor, EdgeKind::Open, up,
         -0.5f, 1, Axis::TriangleFace},
        // The box reaches 0.1 over the strip's edge x = 0: pushing it off sideways by 0.1 is
        // shorter than lifting it by 0.5, but a flat edge never pushes.
        {"past a flat edge by 0.1", pose(z, 0, {-kHalf + 0.1f, kHalf - 0.5f, 0}), strip,
         EdgeKind::Flat, up, -0.5f, 4, Axis::TriangleFace},
        {"past a real edge by 0.1", pose(z, 0, {-kHalf + 0.1f, kHalf - 0.5f, 0}), strip,
         EdgeKind::Open, {-1, 0, 0}, -0.1f, 2, Axis::BoxFace},
        // Tipping over the slab's end, the end's edge 0.3 into the bottom face, 5 short of
        // the face's middle; the crate's far half hangs beyond the end.
        {"tipping over a convex edge",
         btTransform(btQuaternion(z, -tilt), tiltedUp * (kHalf - 0.3f) + tiltedAlong * 5),
         slabTop, EdgeKind::Convex, tiltedUp, -0.3f, 2, Axis::BoxFace},
        // Its bottom edge along z crosses the ridge along x half a unit deep.
        {"edge across a ridge", pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 - 0.5f, 0}), roof,
         EdgeKind::Convex, up, -0.5f, 1, Axis::Edges},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EdgeKind edges[3] = {row.edge0, EdgeKind::Open, EdgeKind::Open};
        BoxTriangleContact contact;
        ASSERT_TRUE(nx::collideBoxTriangle(row.box, btVector3(kHalf, kHalf, kHalf), row.triangle,
                                           edges, kMargin, contact));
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

TEST(BoxTriangle, NoContactBeyondTheMarginOrBesideTheTriangle)
{
    const btVector3 floor[3] = {{-500, 0, -500}, {-500, 0, 500}, {500, 0, 0}};
    const EdgeKind open[3] = {EdgeKind::Open, EdgeKind::Open, EdgeKind::Open};
    const btVector3 z(0, 0, 1);
    const btTransform poses[] = {
        pose(z, 0, {0, kHalf + 1, 0}),               // above, beyond the margin
        pose(z, SIMD_PI / 4, {0, kHalf * kRoot2 + 1, 0}), // on its edge, beyond the margin
        pose(z, 0, {600, kHalf - 0.5f, 0}),          // level with it, beside it
    };
    for (const btTransform& box : poses) {
        BoxTriangleContact contact;
        EXPECT_FALSE(nx::collideBoxTriangle(box, btVector3(kHalf, kHalf, kHalf), floor, open,
                                            kMargin, contact));
    }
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
        const std::vector<EdgeKind> kinds = nx::classifyEdges(vertices, indices);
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
    const std::vector<EdgeKind> kinds = nx::classifyEdges(vertices, indices);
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
