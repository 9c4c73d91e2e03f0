// What Bullet cannot simulate, the SDK refuses or clamps at its door: bodies too large for
// its bounds, speeds and gravity that would take poses past the float range, poses that are
// not rigid.
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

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

    NxActor* box(float half, bool dynamic, NxVec3 position = NxVec3(0, 0, 0))
    {
        NxBoxShapeDesc shape;
        shape.dimensions.set(half, half, half);
        NxBodyDesc body;
        NxActorDesc actor;
        actor.shapes.pushBack(&shape);
        actor.body = dynamic ? &body : nullptr;
        actor.density = 1;
        actor.globalPose.t = position;
        return scene->createActor(actor);
    }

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
    EXPECT_EQ(box(6e4f, true), nullptr) << "turned, its bounds would near Bullet's limit";
    EXPECT_EQ(scene->getNbActors(), 0u);
    NxActor* large = box(5e4f, true, NxVec3(0, 1e6f, 0));
    ASSERT_NE(large, nullptr);
    EXPECT_NE(box(2.9e5f, false), nullptr) << "a static one is not bounded";
    step(30);
    EXPECT_LT(large->getGlobalPosition().y, 1e6f) << "it falls: it is simulated";
}

TEST_F(NxLimitsTest, OverflowingVelocitiesAreClampedAndNonFiniteOnesIgnored)
{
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
        NxActor* actor = box(1, true);
        ASSERT_NE(actor, nullptr);
        actor->setLinearVelocity(c.linear);
        actor->setAngularVelocity(c.angular);
        EXPECT_NEAR(magnitude(actor->getLinearVelocity()), c.linearSpeed, c.linearSpeed * 1e-5f);
        EXPECT_NEAR(magnitude(actor->getAngularVelocity()), c.angularSpeed,
                    c.angularSpeed * 1e-5f);
        step(60);
        EXPECT_TRUE(finite(actor->getGlobalPose())) << c.linearSpeed;
        EXPECT_TRUE(actor->getLinearVelocity().isFinite());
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
