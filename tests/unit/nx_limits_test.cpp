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

TEST_F(NxLimitsTest, GravityBeyondTheBoundIsRefusedWithTheScene)
{
    NxSceneDesc desc;
    desc.gravity.set(0, -1e38f, 0);
    EXPECT_EQ(sdk->createScene(desc), nullptr);
    desc.gravity.set(0, -1e6f, 0);
    NxScene* strong = sdk->createScene(desc);
    EXPECT_NE(strong, nullptr);
    if (strong)
        sdk->releaseScene(*strong);
}

TEST_F(NxLimitsTest, SetGlobalPoseIgnoresWhatCreateActorRefuses)
{
    NxActor* actor = box(1, true, NxVec3(1, 2, 3));
    ASSERT_NE(actor, nullptr);
    const NxMat34 before = actor->getGlobalPose();
    // Five poses, each wrong in one way. The shear keeps a determinant of 1, so checking the
    // determinant alone would let it through; `far` is finite and only too distant.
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
    for (const NxMat34& pose : {zero, scaled, sheared, far, nonFinite}) {
        actor->setGlobalPose(pose);
        // Compared exactly: a refused pose must leave both position and rotation untouched.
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
    // A rigid pose must still be taken, which shows that the setter does not simply ignore every
    // call.
    NxMat34 turned;
    turned.M = NxMat33::fromAxisAngle(NxVec3(0, 1, 0), 0.5f);
    turned.t.set(4, 5, 6);
    actor->setGlobalPose(turned);
    EXPECT_EQ(actor->getGlobalPose().t, NxVec3(4, 5, 6));
}
