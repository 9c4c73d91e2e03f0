// The SDK's contact solver alone against hand-worked impulses; each island solved with the
// sub-steps its bodies' solverIterationCount asks for; the step's profile by stage describes
// the step last fetched.
#include "nx/NxPhysics.h"
#include "nx/src/Actor.h"
#include "nx/src/Colouring.h"
#include "nx/src/ContactSolver.h"
#include "nx/src/DynamicsWorld.h"
#include "nx/src/Scene.h"
#include "nx_scene_fixture.h"
#include "support/SdkScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using nx::ContactSolver;

// A body of unit mass (and, when it turns, unit inverse inertia) moving at `velocity`.
ContactSolver::Body particle(const btVector3& velocity, btScalar invMass = 1,
                             btScalar invInertia = 0)
{
    ContactSolver::Body body;
    body.linear = velocity;
    body.invMass = invMass;
    body.invInertia.setValue(invInertia, 0, 0, 0, invInertia, 0, 0, 0, invInertia);
    return body;
}

// One contact of body 0 with `b` (-1: the static world) at `anchorA`, pushing body 0 up.
ContactSolver::Point upwardContact(int b, btScalar friction, btScalar restitution,
                                   const btVector3& anchorA = btVector3(0, -1, 0))
{
    ContactSolver::Point p;
    p.a = 0;
    p.b = b;
    p.normal.setValue(0, 1, 0);
    btPlaneSpace1(p.normal, p.tangent[0], p.tangent[1]);
    p.anchorA = anchorA;
    p.anchorB.setValue(0, 0, 0);
    p.friction = friction;
    p.restitution = restitution;
    return p;
}

TEST(NxContactSolver, OneContactGivesTheHandWorkedImpulse)
{
    struct Case {
        const char* what;
        std::vector<ContactSolver::Body> bodies;
        ContactSolver::Point contact;
        btVector3 velocityA;    // body 0's after the step
        btScalar angularZ;      // body 0's spin about z after the step
        btScalar normalImpulse; // of the step's last sub-step
    };
    const btVector3 down(0, -10, 0);
    const Case cases[] = {
        // m dv = 1 x 10: the approach stops.
        {"stopped on the ground", {particle(down)}, upwardContact(-1, 0, 0), {0, 0, 0}, 0, 10},
        // Masses 1 and 3 end at their common velocity, (1 x -4 + 3 x 0) / 4 = -1.
        {"onto a body three times as heavy",
         {particle({0, -4, 0}), particle({0, 0, 0}, 1.0f / 3)},
         upwardContact(1, 0, 0),
         {0, -1, 0},
         0,
         3},
        // At 20 (above the threshold of 10) it bounces at e x 20 = 10: 1 x 30.
        {"a bounce", {particle({0, -20, 0})}, upwardContact(-1, 0, 0.5f), {0, 10, 0}, 0, 30},
        // At 5 it does not bounce.
        {"too slow to bounce", {particle({0, -5, 0})}, upwardContact(-1, 0, 0.5f),
         {0, 0, 0}, 0, 5},
        // Sliding: friction takes mu x the normal impulse, 0.5 x 1, off the 10 units/s.
        {"sliding, friction on the cone", {particle({10, -1, 0})}, upwardContact(-1, 0.5f, 0),
         {9.5f, 0, 0}, 0, 1},
        // Inside the cone the slide stops.
        {"sticking inside the cone", {particle({0.2f, -1, 0})}, upwardContact(-1, 0.5f, 0),
         {0, 0, 0}, 0, 1},
        // Off the centre by 1 along x: k = 1/m + |r x n|^2 / I = 2, so 2 units/s take an
        // impulse of 1, which leaves -1 units/s and a spin of 1 rad/s; the point stops.
        {"off the centre", {particle({0, -2, 0}, 1, 1)},
         upwardContact(-1, 0, 0, btVector3(1, 0, 0)), {0, -1, 0}, 1, 1},
    };
    ContactSolver solver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ContactSolver::Body> bodies = c.bodies;
        std::vector<ContactSolver::Point> points = {c.contact};
        solver.solveIsland(bodies, points, 1.0f / 60, 1);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(bodies[0].linear[axis], c.velocityA[axis], 1e-4f) << "axis " << axis;
        EXPECT_NEAR(bodies[0].angular.z(), c.angularZ, 1e-4f);
        EXPECT_NEAR(points[0].normalImpulse, c.normalImpulse, 1e-4f);
        const btScalar friction = std::hypot(points[0].tangentImpulse[0],
                                             points[0].tangentImpulse[1]);
        EXPECT_LE(friction, c.contact.friction * points[0].normalImpulse + 1e-5f)
            << "the friction stays within its cone";
    }
}

// A small generator of its own, so the crafted islands are the same on every library.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    float between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next()) / 16777216.0f; }
};

TEST(NxGraphColouring, NoColourHoldsTwoConstraintsOfOneMovingBody)
{
    struct Case {
        const char* what;
        std::vector<int> a, b; // -1: a body that does not move
        int bodies;
    };
    std::vector<Case> cases = {
        {"a chain", {0, 1, 2, 3}, {1, 2, 3, 4}, 5},
        {"everything on the ground shares it", {0, 1, 2, 3}, {-1, -1, -1, -1}, 4},
        {"both bodies still", {-1}, {-1}, 1},
    };
    // One body under 70 others: 64 colours, then the overflow.
    Case star{"a body under more than 64", {}, {}, 71};
    for (int i = 1; i <= 70; ++i) {
        star.a.push_back(i);
        star.b.push_back(0);
    }
    cases.push_back(star);
    Case random{"a random pile", {}, {}, 300};
    Lcg lcg{7};
    for (int i = 0; i < 1500; ++i) {
        const int x = lcg.below(300), y = lcg.below(301) - 1;
        random.a.push_back(x);
        random.b.push_back(y == x ? -1 : y);
    }
    cases.push_back(random);

    nx::GraphColouring colouring;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.a.size());
        std::vector<int> colours(c.a.size(), -2);
        const int used = colouring.colour(c.a.data(), c.b.data(), n, c.bodies, colours.data());
        std::set<std::pair<int, int>> taken; // (colour, body)
        int highest = -1, overflow = 0;
        for (int i = 0; i < n; ++i) {
            const int colour = colours[static_cast<std::size_t>(i)];
            if (colour == nx::GraphColouring::kOverflow) {
                ++overflow;
                continue;
            }
            ASSERT_GE(colour, 0);
            ASSERT_LT(colour, nx::GraphColouring::kMaxColours);
            highest = std::max(highest, colour);
            for (int body : {c.a[static_cast<std::size_t>(i)], c.b[static_cast<std::size_t>(i)]}) {
                if (body >= 0) {
                    EXPECT_TRUE(taken.insert({colour, body}).second)
                        << "body " << body << " twice in colour " << colour;
                }
            }
        }
        EXPECT_EQ(used, highest + 1);
        EXPECT_EQ(overflow, c.bodies == 71 ? 70 - nx::GraphColouring::kMaxColours : 0);
    }
}

// An island of the kinds of contact the solver meets: crates on the ground and on each other
// (one to four points, some still apart, some approaching fast enough to bounce), friction
// and spin, a heavy body under more crates than there are colours (the overflow), and
// impulses from a last step to start from.
void craftIsland(std::vector<ContactSolver::Body>& bodies,
                 std::vector<ContactSolver::Point>& points)
{
    Lcg lcg{12345};
    constexpr int kBodies = 90;
    const auto v3 = [&](float r) {
        return btVector3(lcg.between(-r, r), lcg.between(-r, r), lcg.between(-r, r));
    };
    for (int i = 0; i < kBodies; ++i) {
        ContactSolver::Body body;
        body.linear = v3(20);
        body.angular = v3(2);
        body.invMass = i == 0 ? 0.01f : lcg.between(0.2f, 2);
        const btScalar inertia = body.invMass * lcg.between(0.5f, 1.5f);
        body.invInertia.setValue(inertia, 0.01f, 0, 0.01f, inertia * 1.2f, 0, 0, 0, inertia * 0.9f);
        body.force = btVector3(0, -300, 0) / body.invMass;
        bodies.push_back(body);
    }
    const auto manifold = [&](int a, int b, int count) {
        const btVector3 normal = (btVector3(0, 1, 0) + 0.2f * v3(1)).normalized();
        for (int k = 0; k < count; ++k) {
            ContactSolver::Point p;
            p.a = a;
            p.b = b;
            p.normal = normal;
            btPlaneSpace1(p.normal, p.tangent[0], p.tangent[1]);
            p.anchorA = v3(2);
            p.anchorB = v3(2);
            p.separation = lcg.between(-3, 1);
            p.friction = lcg.between(0, 1);
            p.restitution = lcg.below(3) == 0 ? lcg.between(0.2f, 0.8f) : 0;
            p.normalImpulse = lcg.between(0, 20);
            p.tangentImpulse[0] = lcg.between(-5, 5);
            p.tangentImpulse[1] = lcg.between(-5, 5);
            points.push_back(p);
        }
    };
    for (int i = 1; i < kBodies; ++i) {
        if (i <= 70)
            manifold(i, 0, 1 + lcg.below(4)); // on the heavy body
        manifold(i, -1, 1 + lcg.below(4));    // on the ground
        manifold(i, 1 + lcg.below(kBodies - 1), 1 + lcg.below(4));
    }
}

TEST(NxContactSolver, FourLanesAtATimeGiveTheBitsOfOneAtATime)
{
    std::vector<ContactSolver::Body> bodies;
    std::vector<ContactSolver::Point> points;
    craftIsland(bodies, points);
    // A manifold of a body with itself is no contact; the crafted pairs keep apart.
    for (ContactSolver::Point& p : points)
        if (p.a == p.b)
            p.b = -1;
    struct Solved {
        std::vector<ContactSolver::Body> bodies;
        std::vector<ContactSolver::Point> points;
        ContactSolver::ColouringStats stats;
    };
    const auto solve = [&](ContactSolver::Lanes lanes) {
        Solved out{bodies, points, {}};
        ContactSolver solver;
        solver.setLanes(lanes);
        solver.solveIsland(out.bodies, out.points, 1.0f / 60, 5);
        out.stats = solver.colouringStats();
        return out;
    };
    const Solved sse = solve(ContactSolver::Lanes::Sse2);
    const Solved scalar = solve(ContactSolver::Lanes::Scalar);
    // The island reaches every path: several colours, part-filled blocks, the overflow.
    EXPECT_GT(sse.stats.colours, 4);
    EXPECT_GT(sse.stats.overflow, 0);
    const auto same = [](const btVector3& x, const btVector3& y) {
        return std::memcmp(x.m_floats, y.m_floats, 3 * sizeof(float)) == 0;
    };
    bool moved = false;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE("body " + std::to_string(i));
        EXPECT_TRUE(same(sse.bodies[i].linear, scalar.bodies[i].linear));
        EXPECT_TRUE(same(sse.bodies[i].angular, scalar.bodies[i].angular));
        EXPECT_TRUE(same(sse.bodies[i].deltaPosition, scalar.bodies[i].deltaPosition));
        EXPECT_TRUE(same(sse.bodies[i].deltaTurn, scalar.bodies[i].deltaTurn));
        moved = moved || !same(sse.bodies[i].linear, bodies[i].linear);
    }
    EXPECT_TRUE(moved);
    int bounced = 0;
    for (std::size_t j = 0; j < points.size(); ++j) {
        SCOPED_TRACE("point " + std::to_string(j));
        const ContactSolver::Point &x = sse.points[j], &y = scalar.points[j];
        EXPECT_EQ(std::memcmp(&x.normalImpulse, &y.normalImpulse, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(x.tangentImpulse, y.tangentImpulse, sizeof(x.tangentImpulse)), 0);
        EXPECT_EQ(std::memcmp(&x.maxNormalImpulse, &y.maxNormalImpulse, sizeof(float)), 0);
        bounced += x.restitution > 0 && x.relativeVelocity < -10 && x.maxNormalImpulse > 0;
    }
    EXPECT_GT(bounced, 0) << "the restitution pass had work";
}

struct AskingBody {
    NxU32 iterations;
    bool awake;
};

struct IterationCase {
    const char* what;
    // Columns of crates on the plane, far apart: each an island.
    std::vector<std::vector<AskingBody>> columns;
    // The sub-steps each column was solved with.
    std::vector<int> expected;
};

// The sub-steps each column's bottom crate was solved with in the second frame.
std::vector<int> subStepsSolvedWith(const IterationCase& c)
{
    NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    NxScene* scene = sdk->createScene(NxSceneDesc());
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    EXPECT_NE(scene->createActor(ground), nullptr);
    std::vector<NxActor*> bottoms;
    for (std::size_t i = 0; i < c.columns.size(); ++i)
        for (std::size_t level = 0; level < c.columns[i].size(); ++level) {
            NxBoxShapeDesc box;
            NxBodyDesc body;
            body.solverIterationCount = c.columns[i][level].iterations;
            body.wakeUpCounter = c.columns[i][level].awake ? 0.4f : 0;
            NxActorDesc actor;
            actor.shapes.pushBack(&box);
            actor.body = &body;
            actor.density = 1;
            actor.globalPose.t =
                NxVec3(100.0f * static_cast<NxReal>(i), 1 + 2.0f * static_cast<NxReal>(level), 0);
            NxActor* made = scene->createActor(actor);
            EXPECT_NE(made, nullptr);
            if (level == 0)
                bottoms.push_back(made);
        }
    for (int frame = 0; frame < 2; ++frame) {
        scene->simulate(1.0f / 60);
        scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    }
    const auto& world =
        static_cast<const nx::DynamicsWorld&>(static_cast<nx::SceneImpl*>(scene)->world());
    std::vector<int> solved;
    for (NxActor* bottom : bottoms)
        solved.push_back(world.solverSubStepsOf(*static_cast<nx::ActorImpl*>(bottom)->body()));
    sdk->release();
    return solved;
}

TEST(NxSolverIterations, EachIslandRunsTheSubStepsItsLargestCountAsks)
{
    // Each sub-step passes over the contacts twice (solve and relax): a count of n is
    // n / 2 sub-steps, rounded up.
    const IterationCase cases[] = {
        {"the descriptor's default", {{{NxBodyDesc().solverIterationCount, true}}}, {2}},
        {"one crate asking 7", {{{7, true}}}, {4}},
        {"the largest in a column", {{{3, true}, {11, true}, {6, true}}}, {6}},
        {"each column its own", {{{3, true}}, {{11, true}}}, {2, 6}},
        {"a sleeping column is not solved", {{{3, true}}, {{11, false}}}, {2, 0}},
        {"a huge count is held to 255", {{{1000000, true}}}, {128}},
    };
    for (const IterationCase& c : cases)
        EXPECT_EQ(subStepsSolvedWith(c), c.expected) << c.what;
}

TEST(NxSolverIterations, ABodyTouchingNothingTakesOneSubStep)
{
    NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    NxScene* scene = sdk->createScene(NxSceneDesc());
    NxBoxShapeDesc box;
    NxBodyDesc body;
    body.solverIterationCount = 20;
    NxActorDesc actor;
    actor.shapes.pushBack(&box);
    actor.body = &body;
    actor.density = 1;
    actor.globalPose.t = NxVec3(0, 1000, 0);
    NxActor* free = scene->createActor(actor);
    ASSERT_NE(free, nullptr);
    scene->simulate(1.0f / 60);
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    const auto& world =
        static_cast<const nx::DynamicsWorld&>(static_cast<nx::SceneImpl*>(scene)->world());
    EXPECT_EQ(world.solverSubStepsOf(*static_cast<nx::ActorImpl*>(free)->body()), 1);
    sdk->release();
}

// The lowest a crate's lowest corner goes below the plane when it arrives at `speed` tilted
// by `pose` and turning at `spin`, its lowest corner starting `phase` of a step's travel
// above 30 units.
float deepestCornerOnThePlane(const NxMat33& pose, float speed, const NxVec3& spin, float phase)
{
    SdkScene physics{SceneDescription()};
    physics.addPlane();
    const float half = physics.description.crateHalfExtent;
    // The lowest corner's depth below the centre: the extents along the vertical.
    const auto reach = [half](const NxMat33& m) {
        return half * (std::fabs(m(1, 0)) + std::fabs(m(1, 1)) + std::fabs(m(1, 2)));
    };
    NxMat34 start;
    start.M = pose;
    start.t = NxVec3(0, reach(pose) + 30 + phase * speed / 60, 0);
    NxActor* crate = physics.addCrate(start, NxVec3(0, -speed, 0), spin);
    float deepest = 0;
    for (int i = 0; i < 60; ++i) {
        physics.run(1);
        const NxMat34 now = crate->getGlobalPose();
        deepest = std::max(deepest, reach(now.M) - now.t.y);
    }
    return deepest;
}

TEST(NxContactSolver, AFastCrateLandingOnAnEdgeOrCornerStopsAtThePlane)
{
    // Every corner that can reach the plane within the step is met by a speculative contact,
    // not only the point the sweep of the inscribed sphere finds: a crate at 600 units/s on
    // its edge went up to 7.8 units in.
    constexpr float kDeepest = 1;
    constexpr int kPhases = 6;
    const NxMat33 edge = NxMat33::fromAxisAngle(NxVec3(1, 0, 0), 0.6f);
    const NxMat33 corner = NxMat33::fromAxisAngle(NxVec3(0, 0, 1), 0.62f) *
                           NxMat33::fromAxisAngle(NxVec3(1, 0, 0), 0.79f);
    struct Row {
        const char* what;
        NxMat33 pose;
        float speed;
        NxVec3 spin;
    };
    const Row rows[] = {
        {"edge first at 600", edge, 600, NxVec3()},
        {"corner first at 800", corner, 800, NxVec3()},
        {"edge first, turning, at 600", edge, 600, NxVec3(8, 0, 0)},
        {"corner first, tumbling, at 1500", corner, 1500, NxVec3(4, 3, -6)},
    };
    for (const Row& row : rows)
        for (int k = 0; k < kPhases; ++k) {
            SCOPED_TRACE(std::string(row.what) + ", phase " + std::to_string(k));
            EXPECT_LE(deepestCornerOnThePlane(row.pose, row.speed, row.spin,
                                              static_cast<float>(k) / kPhases),
                      kDeepest);
        }
}

using NxStepProfileTest = NxSceneTest;

// A crate resting on the plane (so every stage has work), stepped inline and on the worker.
TEST_F(NxStepProfileTest, TheProfileIsTheLastFetchedStepsByStage)
{
    for (NxU32 flags : {0u, static_cast<NxU32>(NX_SF_SIMULATE_SEPARATE_THREAD)}) {
        SCOPED_TRACE(flags ? "on the worker" : "inline");
        NxScene* scene = makeScene(NxVec3(0, kGravity, 0), flags);
        addPlane(scene);
        addCrate(scene, NxVec3(0, 20, 0));
        NxStepProfile profile;
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u) << "nothing fetched yet";
        EXPECT_EQ(profile.totalMs(), 0);

        // Three sub-steps in one frame; the pending step does not show until fetched.
        scene->simulate(3 * kSubStep);
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u);
        ASSERT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 3u);
        for (NxReal ms : profile.stageMs)
            EXPECT_GE(ms, 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_NARROWPHASE], 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_SOLVE], 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_PUBLISH], 0);

        // A frame shorter than a sub-step advances nothing: its profile is empty.
        scene->simulate(kSubStep / 4);
        ASSERT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u);
        EXPECT_EQ(profile.totalMs(), 0);
        sdk->releaseScene(*scene);
    }
}

TEST(NxStepProfileNames, EveryStageHasItsOwnName)
{
    std::set<std::string> names;
    for (NxU32 stage = 0; stage < NX_STAGE_COUNT; ++stage)
        names.insert(NxStepProfile::stageName(stage));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(NX_STAGE_COUNT));
    EXPECT_EQ(names.count("?"), 0u);
    EXPECT_STREQ(NxStepProfile::stageName(NX_STAGE_COUNT), "?");
}

} // namespace
