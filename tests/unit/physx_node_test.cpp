/*
 * Checks how a PhysXNode carries an actor's pose over to a scene node, and when it copies, skips
 * or lets go of the actor. Most tests build a binding on the stack and call update() themselves,
 * so no simulation runs and the expected positions are exact. The test of incomplete bindings
 * instead registers them in physXNodes and goes through stepPhysics. The fixture supplies the
 * scene, the actors and the nodes.
 */
#include "support/HeadlessWorld.h"

#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>

using irr::core::vector3df;

namespace {

// The headless member is constructed before SetUp runs, so the device exists by the time
// initPhysics is called. Googletest makes a new fixture for each test, which keeps actors and
// nodes from leaking between tests.
class PhysXNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initPhysics();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use
        // physicsScene without checking it.
        ASSERT_NE(physicsScene, nullptr);
    }

    // A static box actor at `pose`: it stays where it is put.
    NxActor* actorAt(const NxMat34& pose)
    {
        // The actor descriptor stores the address of this local box, so both must live until
        // createActor returns. Leaving desc.body unset is what makes the actor static.
        NxBoxShapeDesc box;
        NxActorDesc desc;
        desc.shapes.pushBack(&box);
        desc.globalPose = pose;
        return physicsScene->createActor(desc);
    }

    // The scene manager's root holds the node, so the tests must not drop it.
    irr::scene::ISceneNode* newNode()
    {
        return device->getSceneManager()->addEmptySceneNode(nullptr, -1);
    }

    HeadlessWorld headless;
};

NxMat34 poseAt(const NxVec3& t, const NxMat33& rotation = NxMat33())
{
    NxMat34 pose;
    pose.M = rotation;
    pose.t = t;
    return pose;
}

} // namespace

TEST_F(PhysXNodeTest, CopiesPositionAndRotationInDegrees)
{
    struct Case {
        NxMat33 rotation;
        vector3df degrees;
    };
    // acos(-1) is pi, so this is pi/2 or 90 degrees; the last case halves it to pi/4, hence 45.
    const float kQuarterTurn = std::acos(-1.0f) / 2;
    const Case cases[] = {
        {NxMat33(), {0, 0, 0}},
        {NxMat33::fromAxisAngle({0, 1, 0}, kQuarterTurn), {0, 90, 0}},
        {NxMat33::fromAxisAngle({1, 0, 0}, kQuarterTurn / 2), {45, 0, 0}},
    };
    for (const Case& c : cases) {
        irr::scene::ISceneNode* node = newNode();
        PhysXNode binding(actorAt(poseAt({0, 20, 0}, c.rotation)), node);
        EXPECT_TRUE(binding.UpdateRotation);
        EXPECT_FALSE(binding.ReleaseActor);
        binding.update();
        EXPECT_EQ(node->getPosition(), vector3df(0, 20, 0));
        const vector3df r = node->getRotation();
        // The angles go from a matrix to degrees through floating-point trigonometry, so they need
        // a tolerance, while the position is copied unchanged.
        EXPECT_NEAR(r.X, c.degrees.X, 1e-3);
        EXPECT_NEAR(r.Y, c.degrees.Y, 1e-3);
        EXPECT_NEAR(r.Z, c.degrees.Z, 1e-3);
        EXPECT_EQ(node->getScale(), vector3df(1, 1, 1)) << "scale is left alone";
    }
}

TEST_F(PhysXNodeTest, WithoutRotationOnlyThePositionFollows)
{
    irr::scene::ISceneNode* node = newNode();
    // A recognisable rotation: the actor is turned 1 radian, about 57 degrees, around Z, so a
    // copied rotation would overwrite these values.
    node->setRotation(vector3df(1, 2, 3));
    PhysXNode binding(actorAt(poseAt({5, 6, 7}, NxMat33::fromAxisAngle({0, 0, 1}, 1.0f))), node);
    binding.UpdateRotation = false;
    binding.update();
    EXPECT_EQ(node->getPosition(), vector3df(5, 6, 7));
    EXPECT_EQ(node->getRotation(), vector3df(1, 2, 3));
}

TEST_F(PhysXNodeTest, BindingsWithoutActorOrNodeAreSkippedAndStayRegistered)
{
    irr::scene::ISceneNode* node = newNode();
    node->setPosition(vector3df(1, 1, 1));
    // Each binding lacks one half. The first must leave its node at (1, 1, 1); the second must get
    // through the step without a node to write to.
    physXNodes.push_back(new PhysXNode(nullptr, node));
    physXNodes.push_back(new PhysXNode(actorAt(poseAt({0, 50, 0})), nullptr));

    stepPhysics();
    ASSERT_EQ(physXNodes.size(), 2u);
    EXPECT_EQ(node->getPosition(), vector3df(1, 1, 1));
}

TEST_F(PhysXNodeTest, ReleaseActorMovesOnceThenReleasesAndStops)
{
    NxBoxShapeDesc box;
    NxBodyDesc body;
    NxActorDesc desc;
    desc.shapes.pushBack(&box);
    desc.body = &body;
    desc.density = 1;
    desc.globalPose.t = NxVec3(0, 300, 0);
    NxActor* actor = physicsScene->createActor(desc);
    ASSERT_NE(actor, nullptr);
    // Counted after the actor is created, so the later drop by exactly one is this actor's
    // release.
    const NxU32 actorsBefore = physicsScene->getNbActors();

    irr::scene::ISceneNode* node = newNode();
    PhysXNode binding(actor, node);
    binding.ReleaseActor = true;
    binding.update();
    EXPECT_EQ(node->getPosition(), vector3df(0, 300, 0));
    // The cleared pointer is what stops the binding: the second update below finds no actor, so
    // the node keeps the (9, 9, 9) it is given.
    EXPECT_EQ(binding.Actor, nullptr);
    EXPECT_EQ(physicsScene->getNbActors(), actorsBefore - 1);

    node->setPosition(vector3df(9, 9, 9));
    binding.update();
    EXPECT_EQ(node->getPosition(), vector3df(9, 9, 9));
}

// A pose unchanged since the last copy is not converted again, but a node moved or turned
// meanwhile, a new node, a new actor or a rotation switched on still get the actor's pose.
TEST_F(PhysXNodeTest, AnUnchangedPoseIsCopiedAgainWhenTheNodeOrBindingChanged)
{
    const NxMat33 turned = NxMat33::fromAxisAngle({0, 1, 0}, std::acos(-1.0f) / 2);
    NxActor* actor = actorAt(poseAt({5, 6, 7}, turned));
    // Has the same turn as the first actor and differs only in position, so the 90 degree check
    // holds for all four cases.
    NxActor* other = actorAt(poseAt({1, 2, 3}, turned));
    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, so the spare node and
        // the other actor come in as arguments.
        void (*change)(PhysXNode& binding, irr::scene::ISceneNode* spare, NxActor* other);
        vector3df position;
    };
    const Case cases[] = {
        {"the node moved by a hair",
         [](PhysXNode& b, irr::scene::ISceneNode*, NxActor*) {
             // Near 6 neighbouring floats lie about 4.8e-7 apart, so adding 1e-6 moves the stored
             // value by two steps: tiny, but a real change.
             b.SceneNode->setPosition(b.SceneNode->getPosition() + vector3df(0, 1e-6f, 0));
         },
         {5, 6, 7}},
        {"the node turned",
         [](PhysXNode& b, irr::scene::ISceneNode*, NxActor*) {
             b.SceneNode->setRotation(vector3df(0, 0, 0));
         },
         {5, 6, 7}},
        {"another node",
         [](PhysXNode& b, irr::scene::ISceneNode* spare, NxActor*) { b.SceneNode = spare; },
         {5, 6, 7}},
        {"another actor",
         [](PhysXNode& b, irr::scene::ISceneNode*, NxActor* o) { b.Actor = o; }, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        PhysXNode binding(actor, newNode());
        // This first copy gives the binding a last pose to compare with; only then does the second
        // update test the unchanged-pose path.
        binding.update();
        c.change(binding, newNode(), other);
        binding.update();
        const vector3df at = binding.SceneNode->getPosition();
        // EXPECT_EQ on single floats is exact, so a node left 1e-6 off fails here instead of
        // passing within a vector comparison's tolerance.
        EXPECT_EQ(at.X, c.position.X) << c.what;
        EXPECT_EQ(at.Y, c.position.Y) << c.what;
        EXPECT_EQ(at.Z, c.position.Z) << c.what;
        EXPECT_NEAR(binding.SceneNode->getRotation().Y, 90, 1e-3) << c.what;
    }

    // Rotation switched on after copies without it.
    PhysXNode binding(actor, newNode());
    // Actor, node and pose stay the same across both updates, so only the switched flag can bring
    // the 90 degrees over.
    binding.UpdateRotation = false;
    binding.update();
    EXPECT_NEAR(binding.SceneNode->getRotation().Y, 0, 1e-3);
    binding.UpdateRotation = true;
    binding.update();
    EXPECT_NEAR(binding.SceneNode->getRotation().Y, 90, 1e-3);
}
