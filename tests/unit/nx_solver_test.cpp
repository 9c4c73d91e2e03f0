// The SDK's contact solver alone against hand-worked impulses; each island solved with the
// sub-steps its bodies' solverIterationCount asks for; the step's profile by stage describes
// the step last fetched.
#include "nx/NxPhysics.h"
#include "nx/src/Actor.h"
#include "nx/src/ContactSolver.h"
#include "nx/src/DynamicsWorld.h"
#include "nx/src/Scene.h"
#include "nx_scene_fixture.h"
#include "support/SdkScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    const ContactSolver solver;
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
