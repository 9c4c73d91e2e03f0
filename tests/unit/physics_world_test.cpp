#include "support/ByteStream.h"
#include "support/HeadlessWorld.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/World.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>

using irr::core::vector3df;

TEST(PhysicsClock, SecondsBetweenReadingsFollowTheMillisecondTimer)
{
    struct Case {
        std::uint32_t earlier, now;
        float seconds;
    };
    // The wrap row relies on unsigned subtraction modulo 2^32: 5 - 4294967290 gives 11 ms, so
    // 0.011 s. A signed or floating-point difference would come out hugely negative.
    const Case cases[] = {
        {1000, 1016, 0.016f},
        {500, 500, 0.0f},
        {0xFFFFFFFFu - 5, 5, 0.011f}, // across the wrap at 2^32
        {0, 123456, 123.456f},        // the priming read: the timer's whole value
    };
    for (const Case& c : cases)
        EXPECT_EQ(secondsBetween(c.earlier, c.now), c.seconds) << c.earlier << " -> " << c.now;
}

TEST(PhysicsClock, ElapsedSecondsRecordsTheDeviceTimersRealTime)
{
    HeadlessWorld headless;
    // Zeroed so that the check against `before` shows elapsedSeconds stored a new reading; the
    // second call then measures from that reading.
    lastFrameTime = 0;
    const std::uint32_t before = device->getTimer()->getRealTime();
    elapsedSeconds();
    EXPECT_GE(lastFrameTime, before);
    EXPECT_LE(elapsedSeconds(), 1.0f) << "two readings in a row are moments apart";
}

TEST(PhysicsLifeCycle, InitCreatesTheSceneWithGravityAndTheDefaultMaterial)
{
    HeadlessWorld headless;
    initPhysics();
    ASSERT_NE(physicsSDK, nullptr);
    ASSERT_NE(physicsScene, nullptr);
    EXPECT_NE(lastFrameTime, 0u) << "the clock is primed";

    NxVec3 gravity;
    physicsScene->getGravity(gravity);
    EXPECT_EQ(gravity, NxVec3(0, -100, 0));
    NxMaterial* material = physicsScene->getMaterialFromIndex(0);
    EXPECT_FLOAT_EQ(material->getRestitution(), 0.1f);
    EXPECT_FLOAT_EQ(material->getStaticFriction(), 0.2f);
    EXPECT_FLOAT_EQ(material->getDynamicFriction(), 0.3f);

    // Cooking is open for the world's builders.
    const NxVec3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const NxU32 triangle[] = {0, 1, 2};
    NxTriangleMeshDesc desc;
    desc.numVertices = 3;
    desc.numTriangles = 1;
    desc.pointStrideBytes = sizeof(NxVec3);
    // One whole index triple per triangle, 3 * 4 = 12 bytes. The descriptor holds only pointers,
    // so both arrays must outlive the cooking call.
    desc.triangleStrideBytes = sizeof triangle;
    desc.points = points;
    desc.triangles = triangle;
    ByteStream sink;
    EXPECT_TRUE(NxCookTriangleMesh(desc, sink));
    EXPECT_FALSE(sink.bytes.empty());
}

TEST(PhysicsLifeCycle, StepMovesEveryBindingInRegistryOrder)
{
    HeadlessWorld headless;
    initPhysics();
    ASSERT_NE(physicsScene, nullptr);

    const SceneDescription demo;
    NxActor* actor = createBoxActor(*physicsScene, demo, crateAt(demo, vector3df(0, 500, 0)));
    ASSERT_NE(actor, nullptr);
    irr::scene::ISceneNode* node = device->getSceneManager()->addEmptySceneNode();
    physXNodes.push_back(new PhysXNode(actor, node));

    advancePhysics(0.5f);
    const vector3df moved = node->getPosition();
    EXPECT_LT(moved.Y, 500.0f) << "the crate fell and its node followed";
    EXPECT_EQ(moved.Y, actor->getGlobalPose().t.y);

    advancePhysics(0.0f);
    EXPECT_EQ(node->getPosition(), moved) << "no time, no motion";
}

TEST(PhysicsLifeCycle, ShutdownReleasesOnlyWhatExists)
{
    HeadlessWorld headless;
    // No SDK: only cooking is closed.
    shutdownPhysics();

    // An SDK without a scene: the SDK alone is released (ASan sees any leak).
    physicsSDK = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    ASSERT_NE(physicsSDK, nullptr);
    shutdownPhysics();
    // One HeadlessWorld serves all three stages, so the handles are reset after a shutdown, before
    // the next stage fills them again.
    resetWorldHandles();

    // The full world.
    initPhysics();
    ASSERT_NE(physicsScene, nullptr);
    shutdownPhysics();
    resetWorldHandles();
}
