// What Bullet cannot simulate, the SDK refuses or clamps at its door: bodies too large for
// its bounds or too heavy for its solver, speeds and gravity that would take poses past the float range, poses that are
// not rigid.
#include "nx/NxPhysics.h"
#include "support/ByteStream.h"
#include "support/CookedBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fixture for the limit tests: one SDK and one scene with gravity of 100 units/s² downwards. A
// test adds its own actors, and nothing moves until it calls step().
class NxLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
        ASSERT_NE(sdk, nullptr);
        NxSceneDesc desc;
        desc.gravity.set(0, -100, 0);
        desc.flags = 0; // stepped on the caller's thread
        scene = sdk->createScene(desc);
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override { sdk->release(); }

    // Makes a cube of half-extent `half` at density 1, so box(1, true) weighs 8. The descriptors
    // are locals and need to live only for the createActor call. Callers get null when the SDK
    // refuses the actor.
    NxActor* box(float half, bool dynamic, NxVec3 position = NxVec3(0, 0, 0))
    {
        NxBoxShapeDesc shape;
        shape.dimensions.set(half, half, half);
        NxBodyDesc body;
        NxActorDesc actor;
        actor.shapes.pushBack(&shape);
        // A null body descriptor is what makes the actor static.
        actor.body = dynamic ? &body : nullptr;
        actor.density = 1;
        actor.globalPose.t = position;
        return scene->createActor(actor);
    }

    // Runs whole steps of 1/60 s each. The blocking fetch ends a step before the next begins, so
    // poses read after this call are settled ones.
    void step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            scene->simulate(1.0f / 60);
            scene->flushStream();
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        }
    }

    NxPhysicsSDK* sdk = nullptr;
    NxScene* scene = nullptr;
};

bool finite(const NxMat34& pose) { return pose.isFinite(); }

float magnitude(const NxVec3& v) { return std::sqrt(v.dot(v)); }

} // namespace

TEST_F(NxLimitsTest, ADynamicBodyTooLargeForBulletsBoundsIsRefused)
{
    EXPECT_EQ(box(2.9e5f, true), nullptr) << "Bullet would create it but never move it";
    // A cube's corner lies sqrt(3) half-extents from its centre, so turning this one can make it
    // reach about 1.04e5 along an axis. The cube of 5e4 accepted below reaches about 8.7e4.
    EXPECT_EQ(box(6e4f, true), nullptr) << "turned, its bounds would near Bullet's limit";
    EXPECT_EQ(scene->getNbActors(), 0u);
    NxActor* large = box(5e4f, true, NxVec3(0, 1e6f, 0));
    ASSERT_NE(large, nullptr);
    EXPECT_NE(box(2.9e5f, false), nullptr) << "a static one is not bounded";
    // Half a second of fall is about 12 units. A single step would fall only about 0.03, less than
    // the 0.0625 spacing of floats near 1e6, and could vanish in rounding.
    step(30);
    EXPECT_LT(large->getGlobalPosition().y, 1e6f) << "it falls: it is simulated";
}

TEST_F(NxLimitsTest, HeavyBodiesRestOnThePlaneAndOnAMeshAndTooHeavyOnesAreRefused)
{
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    ASSERT_NE(scene->createActor(ground), nullptr);
    // A slab beside the part of the plane under test, its top at y = 0 like the plane's.
    NxTriangleMeshShapeDesc slab;
    // Moved to z = 1000, the slab covers z from 600 to 1400. The largest crate, of half-extent
    // 300, fits on it there, and its twin at z = 0 stays clear of it.
    slab.meshData = sdk->createTriangleMesh(
        ByteStream(cookBoxTriangles(NxVec3(-2000, -40, -400), NxVec3(2000, 0, 400))));
    ASSERT_NE(slab.meshData, nullptr);
    NxActorDesc slabActor;
    slabActor.shapes.pushBack(&slab);
    slabActor.globalPose.t.set(0, 0, 1000);
    ASSERT_NE(scene->createActor(slabActor), nullptr);

    struct Row {
        float half;
        float density; // 0: `mass` instead
        float mass;
    };
    const Row rows[] = {
        {20, 250, 0},  // the demo's crate at 250: 1.6e7, beyond Bullet's own bound
        {1, 0, 1.5e7f},
        {20, 0, 1e18f},
        {300, 1e4f, 0}, // 2.2e12
    };
    std::vector<std::pair<NxActor*, float>> crates;
    // `x` is a running edge: half a crate is added before placing and half plus 100 after, so
    // neighbours have 100 units between their faces. The first two rows land at x = -1480 and
    // -1359.
    float x = -1500;
    for (const Row& row : rows) {
        x += row.half;
        for (float z : {0.0f, 1000.0f}) {
            NxBoxShapeDesc shape;
            shape.dimensions.set(row.half, row.half, row.half);
            NxBodyDesc body;
            body.mass = row.mass;
            NxActorDesc desc;
            desc.shapes.pushBack(&shape);
            desc.body = &body;
            desc.density = row.density;
            // The crate starts one unit above the surface, so it has to land and not merely stay
            // put.
            desc.globalPose.t.set(x, row.half + 1, z);
            NxActor* crate = scene->createActor(desc);
            ASSERT_NE(crate, nullptr);
            const float mass =
                row.mass > 0 ? row.mass : row.density * 8 * row.half * row.half * row.half;
            EXPECT_FLOAT_EQ(crate->getMass(), mass) << "the mass is the caller's";
            crates.push_back({crate, row.half});
        }
        x += row.half + 100;
    }
    // Falling one unit takes about 0.14 s at this gravity, which leaves most of the two seconds
    // for the crate to come to rest.
    step(120);
    for (const auto& [crate, half] : crates) {
        SCOPED_TRACE("mass " + std::to_string(crate->getMass()));
        EXPECT_NEAR(crate->getGlobalPosition().y, half, 1.0f);
    }

    NxBoxShapeDesc shape;
    NxBodyDesc body;
    // Twenty times the heaviest crate accepted above, so the two together bracket the limit.
    body.mass = 2e19f;
    NxActorDesc desc;
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    EXPECT_EQ(scene->createActor(desc), nullptr) << "Bullet's solver would not see it land";
}

TEST_F(NxLimitsTest, OverflowingVelocitiesAreClampedAndNonFiniteOnesIgnored)
{
    // `huge` is itself finite, but its square overflows a float, so a length computed the plain
    // way would be infinite.
    const float huge = 3e38f, nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        NxVec3 linear, angular;
        float linearSpeed, angularSpeed; // afterwards, as set
    } cases[] = {
        {NxVec3(0, huge, 0), NxVec3(0, 0, 0), 1e6f, 0},
        {NxVec3(huge, -huge, huge), NxVec3(huge, huge, -huge), 1e6f, 1e5f},
        {NxVec3(10, 0, 0), NxVec3(0, 2, 0), 10, 2},
        {NxVec3(nan, 0, 0), NxVec3(0, INFINITY, 0), 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh actor for each case: an ignored velocity must leave the zero a new body starts
        // with.
        NxActor* actor = box(1, true);
        ASSERT_NE(actor, nullptr);
        actor->setLinearVelocity(c.linear);
        actor->setAngularVelocity(c.angular);
        // The tolerance scales with the expected speed, so where 0 is expected the reading must be
        // exactly 0.
        EXPECT_NEAR(magnitude(actor->getLinearVelocity()), c.linearSpeed, c.linearSpeed * 1e-5f);
        EXPECT_NEAR(magnitude(actor->getAngularVelocity()), c.angularSpeed,
                    c.angularSpeed * 1e-5f);
        step(60);
        EXPECT_TRUE(finite(actor->getGlobalPose())) << c.linearSpeed;
        EXPECT_TRUE(actor->getLinearVelocity().isFinite());
        // The next case's box is created at the same place and must not overlap this one.
        scene->releaseActor(*actor);
    }
}

TEST_F(NxLimitsTest, SceneGravityAndSubStepsBeyondWhatACrateHoldsAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float gravity, maxTimestep;
        bool valid;
    } rows[] = {
        {-100, 1.0f / 60, true},  {-1e5f, 1.0f / 60, true}, {-2e5f, 1.0f / 60, false},
        {-1e6f, 1.0f / 60, false}, {-1e38f, 1.0f / 60, false}, {nan, 1.0f / 60, false},
        // Gravity and sub-step together: how far a sub-step pulls a crate down.
        {-100, 0.1f, true},       {-1e4f, 0.1f, false},     {-2700, 0.1f, true},
        {0, 0.11f, false},        {0, 1e4f, false},         {0, 1e30f, false},
        {0, 1e-5f, true},         {0, 1e-6f, false},        {0, 1.2e-7f, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("gravity " + std::to_string(row.gravity) + ", sub-step " +
                     std::to_string(row.maxTimestep));
        NxSceneDesc desc;
        desc.gravity.set(0, row.gravity, 0);
        desc.maxTimestep = row.maxTimestep;
        EXPECT_EQ(desc.isValid(), row.valid);
        NxScene* made = sdk->createScene(desc);
        EXPECT_EQ(made != nullptr, row.valid);
        if (made)
            sdk->releaseScene(*made);
    }
}

// At the largest gravity a scene takes, with the default sub-step and with the longest one,
// a crate resting on the plane and twenty dropped beside it stay on it, on every run of an
// ensemble with the gravity nudged.
TEST_F(NxLimitsTest, AtTheGravityBoundCratesStayOnThePlane)
{
    const struct {
        float gravity, maxTimestep;
    } rows[] = {{1e5f, 1.0f / 60}, {2700, 0.1f}};
    const NxVec3 axis(0.940721f, 0.282216f, 0.188144f); // (1, 0.3, 0.2), unit length
    for (const auto& row : rows) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE("gravity " + std::to_string(row.gravity) + ", run " +
                         std::to_string(run));
            NxSceneDesc desc;
            desc.gravity.set(0, -row.gravity * (1 - run * 1e-6f), 0); // nudged within the bound
            desc.maxTimestep = row.maxTimestep;
            desc.flags = 0;
            NxScene* strong = sdk->createScene(desc);
            ASSERT_NE(strong, nullptr);
            NxPlaneShapeDesc plane;
            NxActorDesc ground;
            ground.shapes.pushBack(&plane);
            ASSERT_NE(strong->createActor(ground), nullptr);
            std::vector<NxActor*> crates;
            for (int k = 0; k <= 20; ++k) {
                NxBoxShapeDesc shape;
                shape.dimensions.set(20, 20, 20);
                NxBodyDesc body;
                NxActorDesc crate;
                crate.shapes.pushBack(&shape);
                crate.body = &body;
                crate.density = 1;
                if (k == 0) {
                    crate.globalPose.t.set(0, 20, 0); // resting from the start
                } else {
                    crate.globalPose.M = NxMat33::fromAxisAngle(axis, 0.1f * k);
                    crate.globalPose.t.set(200.0f + 100 * (k % 5), 30.0f + 40 * k,
                                           100.0f * (k / 5));
                }
                crates.push_back(strong->createActor(crate));
                ASSERT_NE(crates.back(), nullptr);
            }
            const int steps = static_cast<int>(5 / row.maxTimestep);
            for (int i = 0; i < steps; ++i) {
                strong->simulate(row.maxTimestep);
                strong->fetchResults(NX_RIGID_BODY_FINISHED, true);
            }
            for (NxActor* crate : crates) {
                EXPECT_TRUE(crate->getGlobalPose().isFinite());
                EXPECT_GT(crate->getGlobalPosition().y, 15) << "a crate sank into the plane";
            }
            sdk->releaseScene(*strong);
        }
    }
}

TEST_F(NxLimitsTest, BodiesTheSolverCannotKeepFiniteAreRefused)
{
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    ASSERT_NE(scene->createActor(ground), nullptr);
    // A crate of half extent 20: its reach from each axis is 20 sqrt(2), a solid box's
    // moments a third of mass x reach^2.
    const struct {
        const char* what;
        float density, mass, inertia; // inertia: each principal moment, 0 from the shape
        bool accepted;
    } rows[] = {
        {"the demo's crate", 1, 0, 0, true},
        {"mass 1e-28", 0, 1e-28f, 0, false},
        {"mass 1e-18", 0, 1e-18f, 0, true},
        {"density 1e-35", 1e-35f, 0, 0, false},
        {"density 1e-26 (mass 6.4e-22)", 1e-26f, 0, 0, false},
        {"density 1e-20 (mass 6.4e-16)", 1e-20f, 0, 0, true},
        {"mass 2e19", 0, 2e19f, 0, false},
        {"inertia 1e-30", 0, 1, 1e-30f, false},
        {"inertia 4 (0.005 of mass x reach^2)", 0, 1, 4, false},
        {"inertia 16 (0.02 of it)", 0, 1, 16, true},
        {"inertia 1e30", 0, 1e10f, 1e30f, false},
    };
    std::vector<NxActor*> accepted;
    float x = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NxBoxShapeDesc shape;
        shape.dimensions.set(20, 20, 20);
        NxBodyDesc body;
        body.mass = row.mass;
        body.massSpaceInertia.set(row.inertia, row.inertia, row.inertia);
        NxActorDesc desc;
        desc.shapes.pushBack(&shape);
        desc.body = &body;
        desc.density = row.density;
        desc.globalPose.t.set(x += 100, 60, 0);
        NxActor* actor = scene->createActor(desc);
        EXPECT_EQ(actor != nullptr, row.accepted);
        if (actor)
            accepted.push_back(actor);
    }
    step(300);
    for (NxActor* actor : accepted) {
        SCOPED_TRACE("mass " + std::to_string(actor->getMass()));
        EXPECT_TRUE(actor->getGlobalPose().isFinite());
        EXPECT_NEAR(actor->getGlobalPosition().y, 20, 1) << "it rests on the plane";
    }
}

TEST_F(NxLimitsTest, PlanesAreNormalisedInDoubleAndRefusedWhenDegenerateOrFar)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        NxVec3 normal;
        float d;
        bool accepted;
        float unitD; // the plane's distance once normalised
    } rows[] = {
        {NxVec3(0, 1e20f, 0), 0, true, 0},     {NxVec3(0, 1e-22f, 0), 0, true, 0},
        {NxVec3(0, 3e38f, 0), 3e38f, true, 1}, {NxVec3(0, 2, 0), 2e8f, true, 1e8f},
        {NxVec3(0, 0, 0), 0, false, 0},        {NxVec3(0, nan, 0), 0, false, 0},
        {NxVec3(0, 1, 0), 1e30f, false, 0},    {NxVec3(0, 1, 0), 2e8f, false, 0},
        {NxVec3(0, 1e-22f, 0), 1, false, 0},   {NxVec3(0, 1, 0), INFINITY, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("normal y " + std::to_string(row.normal.y) + ", d " + std::to_string(row.d));
        NxPlaneShapeDesc plane;
        plane.normal = row.normal;
        plane.d = row.d;
        EXPECT_EQ(plane.isValid(), row.accepted);
        NxActorDesc desc;
        desc.shapes.pushBack(&plane);
        NxActor* actor = scene->createActor(desc);
        ASSERT_EQ(actor != nullptr, row.accepted);
        if (!actor)
            continue;
        const NxPlane unit = actor->getShapes()[0]->isPlane()->getPlane();
        EXPECT_FLOAT_EQ(unit.normal.y, 1);
        EXPECT_EQ(unit.normal.x, 0);
        EXPECT_FLOAT_EQ(unit.d, row.unitD);
        scene->releaseActor(*actor);
    }

    // The plane of a huge normal holds a crate.
    NxPlaneShapeDesc plane;
    plane.normal.set(0, 1e20f, 0);
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    ASSERT_NE(scene->createActor(ground), nullptr);
    NxActor* crate = box(20, true, NxVec3(0, 60, 0));
    ASSERT_NE(crate, nullptr);
    step(180);
    EXPECT_NEAR(crate->getGlobalPosition().y, 20, 1) << "it fell through the plane";
}

TEST_F(NxLimitsTest, OneSimulateRunsBoundedWork)
{
    // Three hundred crates and sub-steps of 1e-5 s without a bound on their number: one
    // simulate(1/60) would run 1667 sub-steps of every body.
    NxSceneDesc desc;
    desc.gravity.set(0, -100, 0);
    desc.maxTimestep = 1e-5f;
    desc.maxIter = 2000000000;
    desc.flags = 0;
    NxScene* fine = sdk->createScene(desc);
    ASSERT_NE(fine, nullptr);
    NxActor* falling = nullptr;
    for (int i = 0; i < 300; ++i) {
        NxBoxShapeDesc shape;
        shape.dimensions.set(20, 20, 20);
        NxBodyDesc body;
        body.wakeUpCounter = i == 0 ? 0.4f : 0; // the others asleep: a cheap test
        NxActorDesc crate;
        crate.shapes.pushBack(&shape);
        crate.body = &body;
        crate.density = 1;
        crate.globalPose.t.set(100.0f * (i % 20), 1000, 100.0f * (i / 20));
        NxActor* actor = fine->createActor(crate);
        ASSERT_NE(actor, nullptr);
        if (i == 0)
            falling = actor;
    }
    fine->simulate(1.0f / 60);
    fine->fetchResults(NX_RIGID_BODY_FINISHED, true);
    // 131072 body sub-steps among 300 bodies: 436 sub-steps of 1e-5 s.
    EXPECT_NEAR(falling->getLinearVelocity().y, -100 * 436 * 1e-5f, 1e-3f);
    sdk->releaseScene(*fine);

    // A huge elapsed time runs maxIter sub-steps and leaves no remainder behind: the next
    // frame runs one sub-step, as after any long frame.
    NxActor* crate = box(1, true, NxVec3(0, 1e6f, 0));
    ASSERT_NE(crate, nullptr);
    scene->simulate(1e30f);
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    EXPECT_NEAR(crate->getLinearVelocity().y, -100 * 8 / 60.0f, 1e-3f);
    scene->simulate(1.0f / 60);
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    EXPECT_NEAR(crate->getLinearVelocity().y, -100 * 9 / 60.0f, 1e-3f);
    EXPECT_TRUE(crate->getGlobalPose().isFinite());
}

TEST_F(NxLimitsTest, ParametersPastTheBoundAreRefused)
{
    const struct {
        float value;
        bool accepted;
    } rows[] = {{0, true}, {1, true}, {1e6f, true}, {1.1e6f, false}, {3e38f, false},
                {-1, false}, {INFINITY, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        for (NxU32 p = 0; p < NX_PARAMS_NUM_VALUES; ++p) {
            const NxParameter parameter = static_cast<NxParameter>(p);
            sdk->setParameter(parameter, 2);
            EXPECT_EQ(sdk->setParameter(parameter, row.value), row.accepted);
            EXPECT_EQ(sdk->getParameter(parameter), row.accepted ? row.value : 2);
        }
    }
}

TEST_F(NxLimitsTest, SetGlobalPoseIgnoresWhatCreateActorRefuses)
{
    NxActor* actor = box(1, true, NxVec3(1, 2, 3));
    ASSERT_NE(actor, nullptr);
    const NxMat34 before = actor->getGlobalPose();
    NxMat34 zero;
    for (auto& row : zero.M.m)
        for (NxReal& v : row)
            v = 0;
    NxMat34 scaled;
    for (int i = 0; i < 3; ++i)
        scaled.M(i, i) = 2;
    NxMat34 sheared;
    sheared.M(0, 1) = 0.5f;
    NxMat34 far;
    far.t.set(0, 1e30f, 0);
    NxMat34 nonFinite;
    nonFinite.t.set(0, INFINITY, 0);
    NxMat34 mirrored; // orthonormal, determinant -1
    mirrored.M(2, 2) = -1;
    for (const NxMat34& pose : {zero, scaled, sheared, far, nonFinite, mirrored}) {
        actor->setGlobalPose(pose);
        EXPECT_EQ(actor->getGlobalPose().t, before.t);
        EXPECT_EQ(actor->getGlobalPose().M(0, 0), before.M(0, 0));

        NxBoxShapeDesc shape;
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.pushBack(&shape);
        desc.body = &body;
        desc.density = 1;
        desc.globalPose = pose;
        EXPECT_EQ(scene->createActor(desc), nullptr);
    }
    NxMat34 turned;
    turned.M = NxMat33::fromAxisAngle(NxVec3(0, 1, 0), 0.5f);
    turned.t.set(4, 5, 6);
    actor->setGlobalPose(turned);
    EXPECT_EQ(actor->getGlobalPose().t, NxVec3(4, 5, 6));
}
