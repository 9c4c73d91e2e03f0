/*
 * Checks how shapes and a body descriptor become the mass, centre and principal moments of one
 * body. Boxes and closed meshes are each turned into a MassProperties part by density and local
 * placement, and bodyMassOf merges the parts with whatever the descriptor states explicitly. The
 * results are compared with values worked out by hand, and the principal frame is checked by
 * rebuilding the tensor from it. A second table holds inputs for which no body may result.
 */
#include "nx/src/MassProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

using namespace nx;

namespace {

struct Mesh {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
};

// A closed box centred on the origin, every triangle wound outward (or all inward).
Mesh boxMesh(const NxVec3& h, bool inward)
{
    Mesh mesh;
    // The bits of the corner number choose the signs of x, y and z in turn: corner 5, binary 101,
    // is (+h.x, -h.y, +h.z).
    for (int i = 0; i < 8; ++i) {
        mesh.vertices.push_back(i & 1 ? h.x : -h.x);
        mesh.vertices.push_back(i & 2 ? h.y : -h.y);
        mesh.vertices.push_back(i & 4 ? h.z : -h.z);
    }
    const auto corner = [&](std::uint32_t i) {
        return btVector3(mesh.vertices[3 * i], mesh.vertices[3 * i + 1],
                         mesh.vertices[3 * i + 2]);
    };
    // Each face lists its corners in order round the edge, so cutting from the first to the third
    // gives two triangles that cover it. Their winding is mixed here and is settled below.
    const std::array<std::array<std::uint32_t, 4>, 6> faces = {{
        {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6},
    }};
    for (const auto& f : faces) {
        for (std::array<std::uint32_t, 3> t : {std::array<std::uint32_t, 3>{f[0], f[1], f[2]},
                                               std::array<std::uint32_t, 3>{f[0], f[2], f[3]}}) {
            const btVector3 a = corner(t[0]), b = corner(t[1]), c = corner(t[2]);
            // a + b + c points from the origin towards the triangle, so a positive product means
            // the normal points away from the centre. This works because the box surrounds the
            // origin. For corners 1, 3, 7 the normal is along +x and the product is 12 h.x h.y
            // h.z.
            const bool outward = (b - a).cross(c - a).dot(a + b + c) > 0;
            if (outward == inward)
                std::swap(t[1], t[2]);
            mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
        }
    }
    return mesh;
}

MassProperties meshPart(const Mesh& mesh, btScalar density, const btTransform& local)
{
    return MassProperties::ofMesh(mesh.vertices, mesh.indices, density, local);
}

// Turns about z first and then moves to `origin`, as a shape's pose within its actor.
btTransform placed(const btVector3& origin, btScalar angleAboutZ = 0)
{
    return btTransform(btQuaternion(btVector3(0, 0, 1), angleAboutZ), origin);
}

// Left at their defaults, the inertia is zero, which the cases below treat as not given, and the
// centre is the actor's origin.
NxBodyDesc explicitBody(NxReal mass, const NxVec3& inertia = NxVec3(0, 0, 0),
                        const NxVec3& centre = NxVec3(0, 0, 0))
{
    NxBodyDesc body;
    body.mass = mass;
    body.massSpaceInertia = inertia;
    body.massLocalPose.t = centre;
    return body;
}

std::array<btScalar, 3> sorted(const btVector3& v)
{
    std::array<btScalar, 3> values = {v.x(), v.y(), v.z()};
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

// Each case: the shapes' parts and the body descriptor, and the body that must result (its
// principal moments compared smallest first, since the diagonalisation picks the order).
TEST(MassProperties, BodyMassFromShapesDensityAndExplicitValues)
{
    const NxVec3 brick(1, 2, 3);
    const btTransform origin = btTransform::getIdentity();
    // A unit cube of density 1: mass 8, each moment 8/3 x (1 + 1).
    const btScalar cube = 16.0f / 3;
    struct Case {
        const char* name;
        std::vector<MassProperties> parts;
        NxBodyDesc body;
        btScalar mass;
        btVector3 centre;
        std::array<btScalar, 3> moments;
    };
    // The brick weighs 8 x 6 x 2 = 96, and its moments are 32 x (4 + 9) = 416, 32 x (1 + 9) = 320
    // and 32 x (1 + 4) = 160. Two cubes of mass 8, each 2 from the shared centre, add 2 x 8 x 4 =
    // 64 across the line joining them. With masses 8 at 0 and 24 at 4, the centre is 96 / 32 = 3
    // and the added term is 8 x 9 + 24 x 1 = 96. A mass of 48 halves the brick's moments.
    const Case cases[] = {
        {"box at the origin: m = 8 hx hy hz density, I = m/3 (h1^2 + h2^2)",
         {MassProperties::ofBox(brick, 2, origin)}, NxBodyDesc(), 96, {0, 0, 0},
         {160, 320, 416}},
        {"box moved and turned: the centre moves, the moments stay",
         {MassProperties::ofBox(brick, 2, placed({5, -1, 2}, 0.5f))}, NxBodyDesc(), 96,
         {5, -1, 2}, {160, 320, 416}},
        {"closed mesh of the same box", {meshPart(boxMesh(brick, false), 2, origin)},
         NxBodyDesc(), 96, {0, 0, 0}, {160, 320, 416}},
        {"inward-wound mesh of the same box, moved",
         {meshPart(boxMesh(brick, true), 2, placed({0, 7, 0}))}, NxBodyDesc(), 96, {0, 7, 0},
         {160, 320, 416}},
        {"two cubes apart: parallel axis theorem",
         {MassProperties::ofBox({1, 1, 1}, 1, placed({-2, 0, 0})),
          MassProperties::ofBox({1, 1, 1}, 1, placed({2, 0, 0}))},
         NxBodyDesc(), 16, {0, 0, 0}, {2 * cube, 2 * cube + 64, 2 * cube + 64}},
        {"a denser cube pulls the centre its way",
         {MassProperties::ofBox({1, 1, 1}, 1, origin),
          MassProperties::ofBox({1, 1, 1}, 3, placed({4, 0, 0}))},
         NxBodyDesc(), 32, {3, 0, 0}, {4 * cube, 4 * cube + 96, 4 * cube + 96}},
        {"explicit mass scales the shapes' distribution",
         {MassProperties::ofBox(brick, 2, origin)}, explicitBody(48), 48, {0, 0, 0},
         {80, 160, 208}},
        {"explicit inertia with a zero moment is not explicit",
         {MassProperties::ofBox(brick, 2, origin)}, explicitBody(48, {1, 0, 1}), 48,
         {0, 0, 0}, {80, 160, 208}},
        {"explicit inertia without a mass is not explicit",
         {MassProperties::ofBox(brick, 2, origin)}, explicitBody(0, {1, 2, 3}), 96, {0, 0, 0},
         {160, 320, 416}},
        {"explicit mass, inertia and centre are taken as given, with no density",
         {MassProperties::ofBox(brick, 0, origin)}, explicitBody(5, {1, 2, 3}, {0, 1, 0}), 5,
         {0, 1, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BodyMass> body = bodyMassOf(c.parts, c.body);
        EXPECT_TRUE(body.has_value());
        // Skips to the next case, so one missing body does not hide the results of the others.
        if (!body)
            continue;
        EXPECT_NEAR(body->mass, c.mass, c.mass * 1e-6f);
        const btVector3 centre = body->frame.getOrigin();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(centre[i], c.centre[i], 1e-4f);
        const std::array<btScalar, 3> moments = sorted(body->inertia);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(moments[i], c.moments[i], c.moments[i] * 1e-5f);
        // The frame's axes are principal: turned back, they give the shapes' own tensor.
        const NxVec3& given = c.body.massSpaceInertia;
        // A fully explicit inertia need not match the shapes, so there is no tensor to compare it
        // with. All three moments and the mass must be positive to count as explicit.
        if (given.x > 0 && given.y > 0 && given.z > 0 && c.body.mass > 0)
            continue;
        MassProperties total = MassProperties::combined(c.parts);
        if (c.body.mass > 0)
            total.scaleToMass(c.body.mass);
        const btMatrix3x3& axes = body->frame.getBasis();
        // scaled() multiplies the columns by the moments, so this is A D A^T. The product is the
        // same whatever order or sign the axes come in.
        const btMatrix3x3 tensor = axes.scaled(body->inertia) * axes.transpose();
        // The tolerance is a share of the largest moment, since elements off the diagonal may be
        // zero and allow no relative one.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(tensor[r][k], total.inertia[r][k], 1e-3f * c.moments[2]);
    }
}

TEST(MassProperties, NoBodyWithoutAPositiveFiniteMass)
{
    const btTransform origin = btTransform::getIdentity();
    // A unit square in the plane z = 0, cut into two triangles: it has area but no volume, hence
    // no mass.
    Mesh flat;
    flat.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    flat.indices = {0, 1, 2, 1, 3, 2};
    // The volume, 8 times this half-extent, overflows a float to infinity.
    const float huge = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::vector<MassProperties> parts;
    };
    const Case cases[] = {
        {"no density", {MassProperties::ofBox({1, 1, 1}, 0, origin)}},
        {"a mesh that encloses nothing", {meshPart(flat, 1, origin)}},
        {"a mass too large for a float", {MassProperties::ofBox({huge, 1, 1}, 1, origin)}},
        {"no shapes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bodyMassOf(c.parts, NxBodyDesc()).has_value());
    }
}
