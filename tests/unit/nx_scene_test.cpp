// The SDK's scene side through its public header: stepping, contacts, materials, mass,
// damping, sleep and descriptor checks.
#include "nx_scene_fixture.h"

#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Bullet integrates semi-implicitly: after n sub-steps of h from rest, v = n g h and
// y = y0 + g h^2 n (n + 1) / 2.
NxReal ballisticHeight(NxReal y0, int subSteps)
{
    // Works in double so that rounding stays well under the tests' tolerances. From 1000, 8
    // sub-steps give 36 * 100 / 3600 = 1 unit of fall, so 999; 9 sub-steps give 998.75.
    const double h = kSubStep;
    return static_cast<NxReal>(y0 + kGravity * h * h * subSteps * (subSteps + 1) / 2.0);
}

NxActor* addFreeBody(NxScene* scene, NxVec3 position)
{
    // Keeps the box's default dimensions, since the body is used in scenes with nothing to hit and
    // its size does not affect the fall. The density is needed all the same: a dynamic actor with
    // neither mass nor density is refused.
    NxBoxShapeDesc box;
    NxBodyDesc body;
    NxActorDesc actor;
    actor.shapes.pushBack(&box);
    actor.body = &body;
    actor.density = 1;
    actor.globalPose.t = position;
    return scene->createActor(actor);
}

TEST(NxSdk, SpeaksOnlyVersion280)
{
    NxSDKCreateError error = NXCE_NO_ERROR;
    EXPECT_EQ(NxCreatePhysicsSDK(0x02070000u, nullptr, nullptr, NxPhysicsSDKDesc(), &error),
              nullptr);
    EXPECT_EQ(error, NXCE_WRONG_VERSION);
    // Passes the same error variable, which still holds NXCE_WRONG_VERSION, so the check below
    // also proves that a successful call writes NXCE_NO_ERROR over it.
    NxPhysicsSDK* sdk =
        NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, nullptr, nullptr, NxPhysicsSDKDesc(), &error);
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(error, NXCE_NO_ERROR);
    sdk->release();
}

TEST_F(NxSceneTest, SceneHoldsGravityDefaultFlagsAndOneMaterial)
{
    // Builds the scene directly instead of through makeScene, which would overwrite the default
    // flags and set the material before they could be checked.
    NxSceneDesc desc;
    desc.gravity.set(0, kGravity, 0);
    EXPECT_EQ(desc.flags, 0x44u);
    NxScene* scene = sdk->createScene(desc);
    ASSERT_NE(scene, nullptr);
    NxVec3 gravity;
    scene->getGravity(gravity);
    EXPECT_EQ(gravity, NxVec3(0, kGravity, 0));
    EXPECT_EQ(&scene->getPhysicsSDK(), sdk);

    NxMaterial* material = scene->getMaterialFromIndex(0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(scene->getMaterialFromIndex(1), nullptr);
    material->setRestitution(0.1f);
    material->setStaticFriction(0.2f);
    material->setDynamicFriction(0.3f);
    EXPECT_FLOAT_EQ(material->getRestitution(), 0.1f);
    EXPECT_FLOAT_EQ(material->getStaticFriction(), 0.2f);
    EXPECT_FLOAT_EQ(material->getDynamicFriction(), 0.3f);

    // Only the time step is spoiled in a descriptor that has just worked, so the refusal can have
    // no other cause. The scene count staying at 1 shows that the failed call registered nothing.
    desc.maxTimestep = 0;
    EXPECT_EQ(sdk->createScene(desc), nullptr);
    EXPECT_EQ(sdk->getNbScenes(), 1u);
    sdk->releaseScene(*scene);
    EXPECT_EQ(sdk->getNbScenes(), 0u);
}

// Each frame's pose must be the real pose after the sub-steps done so far (never an
// interpolation between sub-steps), with the remainder carried into the next frame.
TEST_F(NxSceneTest, FreeFallFollowsTheSubSteppedBallisticPath)
{
    struct Case {
        NxReal frame;
        int frames;
    };
    // Each case covers one second in total: frames of exactly one sub-step, of three, and of one
    // and a half. The last makes the scene alternate between one and two sub-steps, which is where
    // an interpolated pose would show.
    for (const Case& c : {Case{1.0f / 60.0f, 60}, Case{1.0f / 20.0f, 20}, Case{0.025f, 40}}) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        NxScene* scene = makeScene();
        NxActor* body = addFreeBody(scene, NxVec3(5, 1000, -3));
        double elapsed = 0;
        for (int i = 0; i < c.frames; ++i) {
            step(scene, c.frame);
            elapsed += c.frame;
            // The small bias keeps a quotient such as 2.99999 from being floored to 2. With frames
            // of 0.025 the count is 1 after the first frame (1.5 sub-steps) and 3 after the
            // second.
            const int subSteps = static_cast<int>(std::floor(elapsed / kSubStep + 1e-4));
            const NxVec3 p = body->getGlobalPosition();
            ASSERT_NEAR(p.y, ballisticHeight(1000, subSteps), 2e-3f) << "after frame " << i;
            // Compared exactly, because no force acts along x or z and so not even a rounding
            // error may appear there.
            ASSERT_EQ(p.x, 5);
            ASSERT_EQ(p.z, -3);
        }
        // All cases end after 60 sub-steps, so the speed is the same whatever the frame length:
        // -100 * 60 / 60 = -100.
        EXPECT_NEAR(body->getLinearVelocity().y, kGravity * 60 * kSubStep, 1e-3f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, SimulateClampsToEightSubStepsAndCarriesTheRemainder)
{
    NxScene* scene = makeScene();
    NxActor* body = addFreeBody(scene, NxVec3(0, 1000, 0));
    step(scene, 1.0f); // 60 sub-steps' worth: 8 run, the rest is dropped
    // Eight sub-steps bring the body to 999. If the other 52 were kept instead of dropped, the
    // short steps that follow would move it further than the one sub-step expected.
    EXPECT_NEAR(body->getGlobalPosition().y, ballisticHeight(1000, 8), 1e-3f);
    step(scene, 0.01f); // less than a sub-step: carried
    EXPECT_NEAR(body->getGlobalPosition().y, ballisticHeight(1000, 8), 1e-3f);
    step(scene, 0.01f); // 0.02 carried in all: one sub-step
    EXPECT_NEAR(body->getGlobalPosition().y, ballisticHeight(1000, 9), 1e-3f);
}

TEST_F(NxSceneTest, ZeroNegativeAndNonFiniteTimesAdvanceNothing)
{
    NxScene* scene = makeScene();
    NxActor* body = addFreeBody(scene, NxVec3(0, 1000, 0));
    step(scene, 0.01f); // a carried remainder that a bad time must not disturb
    // The value -0.01 matters most here: added to the carried time it would cancel it exactly, and
    // the body would still not move. Only the step after the loop can tell that apart from being
    // ignored.
    for (NxReal t : {0.0f, -1.0f, -0.01f, std::numeric_limits<NxReal>::quiet_NaN(),
                     std::numeric_limits<NxReal>::infinity(),
                     -std::numeric_limits<NxReal>::infinity()}) {
        step(scene, t);
        EXPECT_EQ(body->getGlobalPosition().y, 1000) << "t = " << t;
    }
    // 0.01 carried plus 0.01 now is more than 1/60, so exactly one sub-step runs. Had a bad time
    // cleared or poisoned the remainder, the body would still be at 1000.
    step(scene, 0.01f);
    EXPECT_NEAR(body->getGlobalPosition().y, ballisticHeight(1000, 1), 1e-3f);
}

TEST_F(NxSceneTest, CrateComesToRestOnThePlaneAtItsHalfExtentAndSleeps)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxActor* crate = addCrate(scene, NxVec3(30, 200, -40));
    // Ten seconds: the fall of 180 units takes about 1.9 of them, and the rest is for settling and
    // falling asleep.
    run(scene, kSubStep, 600);
    const NxMat34 pose = crate->getGlobalPose();
    EXPECT_NEAR(pose.t.y, 20, 0.1f);
    EXPECT_NEAR(pose.t.x, 30, 5);
    // This element is the cosine of the angle between the crate's own y axis and the vertical, so
    // the tolerance allows a tilt of about 2.5 degrees.
    EXPECT_NEAR(pose.M(1, 1), 1, 1e-3f);
    EXPECT_TRUE(crate->isSleeping());
}

// Friction 0.3 on both sides must stay 0.3 (Bullet alone would make it 0.09): a crate
// stays on a slope shallower than atan(0.3) = 16.7 degrees and slides down a steeper one.
TEST_F(NxSceneTest, FrictionCombinesByAveraging)
{
    struct Case {
        NxReal degrees;
        bool slides;
    };
    // The slopes lie on either side of the limit: tan 12 = 0.21 is below 0.3 and tan 22 = 0.40
    // above it. With a product of 0.09 the crate would slide on the 12 degree slope too, so that
    // case catches the wrong combining rule.
    for (const Case& c : {Case{12, false}, Case{22, true}}) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees");
        NxScene* scene = makeScene();
        const NxMat33 tilt = NxMat33::fromAxisAngle(NxVec3(0, 0, 1), c.degrees * 3.14159265f / 180);
        const NxVec3 normal = tilt * NxVec3(0, 1, 0);
        addPlane(scene, normal);
        // Half extent 20 plus a gap of 0.05 along the normal; with the same tilt as the plane, the
        // crate starts face to face with it and neither overlaps nor drops noticeably.
        const NxVec3 start = normal * 20.05f;
        NxActor* crate = addCrate(scene, start, crateBody(), tilt);
        run(scene, kSubStep, 180);
        const NxVec3 moved = crate->getGlobalPosition() - start;
        const NxReal distance = std::sqrt(moved.dot(moved));
        // On 22 degrees the net pull is about 100 * (0.375 - 0.3 * 0.927) = 9.6, which over three
        // seconds gives some 43 units, well past the limit of 20.
        if (c.slides)
            EXPECT_GT(distance, 20);
        else
            EXPECT_LT(distance, 0.5f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, DampingDecaysVelocityExponentially)
{
    // Without gravity or contacts, damping is the only thing that changes the velocities.
    NxScene* scene = makeScene(NxVec3(0, 0, 0));
    NxBodyDesc body = crateBody();
    body.linearDamping = 0.5f;
    body.linearVelocity.set(10, 0, 0);
    body.angularVelocity.set(0, 2, 0);
    NxActor* crate = addCrate(scene, NxVec3(0, 500, 0), body);
    EXPECT_FLOAT_EQ(crate->getAngularDamping(), 1.5f);
    run(scene, kSubStep, 60);
    // dw/dt = -c w over one second of sub-steps (60 x float(1/60) s).
    const double t = 60.0 * kSubStep;
    // After one second the spin is about 2 * 0.223 = 0.446 and the speed 10 * 0.607 = 6.07. The
    // two coefficients differ, so swapping them would fail both checks.
    EXPECT_NEAR(crate->getAngularVelocity().y, 2 * std::exp(-1.5 * t), 1e-4);
    EXPECT_NEAR(crate->getLinearVelocity().x, 10 * std::exp(-0.5 * t), 1e-3);
}

TEST_F(NxSceneTest, CrateMassAndInertiaComeFromDensityAndVolume)
{
    NxScene* scene = makeScene();
    NxActor* crate = addCrate(scene, NxVec3(0, 100, 0));
    ASSERT_NE(crate, nullptr);
    // The box dimensions are half extents, so a side is 40 and the mass is 99 * 64000 = 6336000.
    const double mass = 99.0 * 40 * 40 * 40;
    EXPECT_NEAR(crate->getMass(), mass, mass * 1e-6);
    const NxVec3 inertia = crate->getMassSpaceInertiaTensor();
    // A solid box has m / 3 * (b^2 + c^2) about an axis, b and c being the half extents across it;
    // for the crate that is m / 3 * 800, alike on each axis.
    const double expected = mass / 3 * (20 * 20 + 20 * 20);
    EXPECT_NEAR(inertia.x, expected, expected * 1e-5);
    EXPECT_NEAR(inertia.z, expected, expected * 1e-5);

    // addCrate still sets the density, so this descriptor carries both sources of mass, and the
    // explicit 10 must win over density times volume.
    NxBodyDesc explicitMass = crateBody();
    explicitMass.mass = 10;
    NxActor* light = addCrate(scene, NxVec3(100, 100, 0), explicitMass);
    ASSERT_NE(light, nullptr);
    EXPECT_FLOAT_EQ(light->getMass(), 10);
}

// An off-centre shape turns the body about its centre of mass; the actor's pose stays the
// actor frame's pose.
TEST_F(NxSceneTest, ShapeLocalPoseIsHonoured)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxBoxShapeDesc box;
    box.dimensions.set(20, 20, 20);
    box.localPose.t.set(100, 0, 0);
    NxBodyDesc body = crateBody();
    NxActorDesc desc;
    desc.shapes.pushBack(&box);
    desc.body = &body;
    desc.density = 99;
    desc.globalPose.t.set(0, 200, 0);
    NxActor* actor = scene->createActor(desc);
    ASSERT_NE(actor, nullptr);
    // The centre of mass is at x = 100, so a scene that reported the body's own frame would give
    // (100, 200, 0) here.
    EXPECT_EQ(actor->getGlobalPosition(), NxVec3(0, 200, 0));
    run(scene, kSubStep, 600);
    // Resting on the plane: the shape's centre (actor origin + 100 in x) is at y = 20.
    const NxMat34 pose = actor->getGlobalPose();
    const NxVec3 centre = pose * NxVec3(100, 0, 0);
    EXPECT_NEAR(centre.y, 20, 0.1f);
    EXPECT_NEAR(centre.x, 100, 5);
    // The actor origin is 100 units from the shape's centre, so even a slight tilt would show as a
    // height difference between the two; both being at 20 means that the box landed flat.
    EXPECT_NEAR(pose.t.y, 20, 0.2f);
}

TEST_F(NxSceneTest, CreateActorRejectsInvalidDescriptorsAddingNothing)
{
    NxScene* scene = makeScene();
    struct Case {
        const char* name;
        // Receives the descriptor and the two objects it points to, so a case can spoil any of
        // them. The lambdas capture nothing and therefore convert to this plain function pointer.
        void (*spoil)(NxActorDesc&, NxBoxShapeDesc&, NxBodyDesc&);
    };
    const Case cases[] = {
        {"no shape", [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) { a.shapes.clear(); }},
        {"null shape",
         [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) { a.shapes.pushBack(nullptr); }},
        {"non-finite position",
         [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) {
             a.globalPose.t.y = std::numeric_limits<NxReal>::infinity();
         }},
        {"scaled rotation",
         [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) { a.globalPose.M(0, 0) = 2; }},
        {"negative density",
         [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) { a.density = -1; }},
        {"no mass source", [](NxActorDesc& a, NxBoxShapeDesc&, NxBodyDesc&) { a.density = 0; }},
        {"non-finite dimensions",
         [](NxActorDesc&, NxBoxShapeDesc& s, NxBodyDesc&) {
             s.dimensions.x = std::numeric_limits<NxReal>::quiet_NaN();
         }},
        {"zero dimension",
         [](NxActorDesc&, NxBoxShapeDesc& s, NxBodyDesc&) { s.dimensions.z = 0; }},
        {"non-finite local pose",
         [](NxActorDesc&, NxBoxShapeDesc& s, NxBodyDesc&) {
             s.localPose.t.x = std::numeric_limits<NxReal>::quiet_NaN();
         }},
        {"negative damping",
         [](NxActorDesc&, NxBoxShapeDesc&, NxBodyDesc& b) { b.angularDamping = -1; }},
        {"non-finite velocity",
         [](NxActorDesc&, NxBoxShapeDesc&, NxBodyDesc& b) {
             b.linearVelocity.x = std::numeric_limits<NxReal>::infinity();
         }},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, valid until spoiled, so that each refusal is down to one
        // fault and nothing carries over from the case before.
        NxBoxShapeDesc box;
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.pushBack(&box);
        desc.body = &body;
        desc.density = 1;
        // Runs after the box and body are linked in; the descriptor holds their addresses, so
        // changes made to them now are seen by isValid and createActor.
        c.spoil(desc, box, body);
        EXPECT_FALSE(desc.isValid()) << c.name;
        EXPECT_EQ(scene->createActor(desc), nullptr) << c.name;
    }

    NxTriangleMeshShapeDesc meshWithoutMesh;
    NxActorDesc staticMesh;
    staticMesh.shapes.pushBack(&meshWithoutMesh);
    EXPECT_EQ(scene->createActor(staticMesh), nullptr) << "mesh shape without mesh";

    NxPlaneShapeDesc plane;
    NxBodyDesc body;
    NxActorDesc dynamicPlane;
    dynamicPlane.shapes.pushBack(&plane);
    dynamicPlane.body = &body;
    dynamicPlane.density = 1;
    EXPECT_EQ(scene->createActor(dynamicPlane), nullptr) << "plane on a dynamic actor";

    // Covers all the refusals above at once: none of them may leave a half-made actor in the
    // scene.
    EXPECT_EQ(scene->getNbActors(), 0u);
}

TEST_F(NxSceneTest, ActorsKnowTheirSceneAndCanBeReleased)
{
    NxScene* scene = makeScene();
    NxActor* ground = addPlane(scene);
    NxActor* crate = addCrate(scene, NxVec3(0, 100, 0));
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_FALSE(ground->isDynamic());
    EXPECT_EQ(ground->getMass(), 0);
    EXPECT_TRUE(crate->isDynamic());
    EXPECT_EQ(&crate->getScene(), scene);
    ASSERT_EQ(crate->getNbShapes(), 1u);
    // The cast yields the box only when the shape is one, so the null check tests the kind of
    // shape before its dimensions are read.
    const NxBoxShape* box = crate->getShapes()[0]->isBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getDimensions(), NxVec3(20, 20, 20));
    const NxPlaneShape* plane = ground->getShapes()[0]->isPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->getPlane().normal, NxVec3(0, 1, 0));
    EXPECT_EQ(scene->getNbActors(), 2u);
    EXPECT_EQ(scene->getActors()[1], crate);

    // The crate pointer must not be used after this call; the checks that follow go through the
    // scene and the ground only.
    crate->getScene().releaseActor(*crate);
    EXPECT_EQ(scene->getNbActors(), 1u);
    EXPECT_EQ(scene->getActors()[0], ground);
    run(scene, kSubStep, 10); // the world goes on without it
}

// Releasing costs no search (the scene keeps each actor's places): what remains stays in
// creation order, keeps being simulated, and a second release of the same actor is ignored.
TEST_F(NxSceneTest, ReleasingActorsInAnyOrderKeepsTheRestInOrderAndMoving)
{
    NxScene* scene = makeScene();
    NxActor* ground = addPlane(scene);
    std::vector<NxActor*> remaining{ground};
    std::vector<NxActor*> crates;
    for (int i = 0; i < 60; ++i) {
        crates.push_back(addCrate(scene, NxVec3(100.0f * (i % 10), 100, 100.0f * (i / 10))));
        ASSERT_NE(crates.back(), nullptr);
        remaining.push_back(crates.back());
    }
    run(scene, kSubStep, 5); // moving and awake: in the lists of states due
    // Every other crate in a scattered order, some while a step is pending, some twice.
    for (int k = 0; k < 30; ++k) {
        NxActor* released = crates[(k * 37) % 60];
        if (std::find(remaining.begin(), remaining.end(), released) == remaining.end())
            continue;
        if (k % 4 == 0)
            scene->simulate(kSubStep);
        scene->releaseActor(*released);
        if (k % 4 == 0)
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        if (k % 5 == 0)
            scene->releaseActor(*released); // found no more: nothing happens
        remaining.erase(std::find(remaining.begin(), remaining.end(), released));
        ASSERT_EQ(scene->getNbActors(), remaining.size());
        EXPECT_TRUE(std::equal(remaining.begin(), remaining.end(), scene->getActors()));
    }
    run(scene, kSubStep, 300);
    for (std::size_t i = 1; i < remaining.size(); ++i)
        EXPECT_NEAR(remaining[i]->getGlobalPosition().y, 20, 0.5f) << "crate " << i;
    for (std::size_t i = remaining.size(); i-- > 1;)
        scene->releaseActor(*remaining[i]);
    EXPECT_EQ(scene->getNbActors(), 1u);
    EXPECT_EQ(scene->getActors()[0], ground);
}

// A crate asleep on an actor that is released must fall to the floor, not sleep on in mid-air.
TEST_F(NxSceneTest, ReleasingAnActorWakesWhatRestsOnIt)
{
    for (bool staticSupport : {true, false}) {
        SCOPED_TRACE(staticSupport ? "on a static table" : "on another crate");
        NxScene* scene = makeScene();
        addPlane(scene);
        NxActor* support = nullptr;
        if (staticSupport) {
            NxBoxShapeDesc top;
            top.dimensions.set(50, 50, 50);
            NxActorDesc table;
            table.shapes.pushBack(&top);
            table.globalPose.t.set(0, 50, 0);
            support = scene->createActor(table);
        } else {
            support = addCrate(scene, NxVec3(0, 20, 0));
        }
        ASSERT_NE(support, nullptr);
        // Placed exactly at rest: the table's top is at 50 + 50 = 100, so the centre is at 120; a
        // supporting crate's top is at 40, so the centre is at 60.
        NxActor* crate = addCrate(scene, NxVec3(0, staticSupport ? 120.0f : 60.0f, 0));
        run(scene, kSubStep, 600);
        ASSERT_TRUE(crate->isSleeping());
        scene->releaseActor(*support);
        // Three seconds are plenty: from the table the crate falls 100 units, which takes about
        // 1.4 seconds.
        run(scene, kSubStep, 180);
        EXPECT_NEAR(crate->getGlobalPosition().y, 20, 0.5f);
        sdk->releaseScene(*scene);
    }
}

// A static actor moved into a sleeping crate wakes it, and the crate is pushed out instead
// of sleeping on inside the actor.
TEST_F(NxSceneTest, MovingAStaticActorIntoASleepingCrateWakesIt)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxActor* crate = addCrate(scene, NxVec3(0, 20, 0));
    NxBoxShapeDesc top;
    top.dimensions.set(50, 50, 50);
    NxActorDesc table;
    table.shapes.pushBack(&top);
    // Far enough away that the crate can fall asleep undisturbed before the block is moved.
    table.globalPose.t.set(500, 50, 0);
    NxActor* block = scene->createActor(table);
    ASSERT_NE(block, nullptr);
    run(scene, kSubStep, 300);
    ASSERT_TRUE(crate->isSleeping());
    NxMat34 overlapping;
    overlapping.t.set(40, 50, 0); // 30 units into the crate
    block->setGlobalPose(overlapping);
    step(scene, kSubStep);
    EXPECT_FALSE(crate->isSleeping());
    run(scene, kSubStep, 120);
    // The block now spans x from -10 to 90, so the crate's right face, 20 from its centre, has to
    // end left of -10, with 1 unit of slack. The way out along -x is 30 units, the shortest there
    // is.
    EXPECT_LE(crate->getGlobalPosition().x + 20, -10 + 1) << "pushed out of the block";
}

// What a restart and a throw rely on: a sleeping crate moved into the air and given a spin
// falls and turns from there, and the crate that slept on it falls too; a moved static box
// catches a crate at its new place.
TEST_F(NxSceneTest, SetGlobalPoseMovesAndWakesAndVelocitiesTakeHold)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxActor* crate = addCrate(scene, NxVec3(0, 20, 0));
    NxActor* onTop = addCrate(scene, NxVec3(0, 60, 0));
    run(scene, kSubStep, 300);
    ASSERT_TRUE(crate->isSleeping());
    ASSERT_TRUE(onTop->isSleeping());

    NxMat34 lifted;
    lifted.M = NxMat33::fromAxisAngle(NxVec3(0, 1, 0), 0.5f);
    lifted.t = NxVec3(300, 500, -200);
    // Takes the support from under onTop as well. Nothing in the test wakes that crate directly,
    // so its fall, checked at the end, depends on this move waking it.
    crate->setGlobalPose(lifted);
    EXPECT_FALSE(crate->isSleeping());
    const NxMat34 readBack = crate->getGlobalPose();
    EXPECT_EQ(readBack.t, lifted.t);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(readBack.M(r, c), lifted.M(r, c));

    // Only one coordinate is bad, and the rest equals the current pose. The spin is expected to be
    // zero afterwards because the crate was asleep and has had no velocity set since.
    NxMat34 broken = lifted;
    broken.t.x = std::numeric_limits<NxReal>::quiet_NaN();
    crate->setGlobalPose(broken);
    crate->setAngularVelocity(NxVec3(0, std::numeric_limits<NxReal>::infinity(), 0));
    EXPECT_EQ(crate->getGlobalPose().t, lifted.t) << "a non-finite pose is ignored";
    EXPECT_EQ(crate->getAngularVelocity(), NxVec3(0, 0, 0)) << "so is a non-finite spin";

    crate->setAngularVelocity(NxVec3(0, 3, 0));
    crate->wakeUp();
    // The earlier steps were whole sub-steps, so no time is carried and exactly one runs: the
    // crate falls 100 / 3600 = 0.028 units, and the spin drops to 3 * exp(-0.025) = 2.93.
    step(scene, kSubStep);
    EXPECT_NEAR(crate->getGlobalPosition().y, ballisticHeight(500, 1), 1e-3f);
    EXPECT_NEAR(crate->getGlobalPosition().x, 300, 1e-3f);
    EXPECT_NEAR(crate->getAngularVelocity().y, 3 * std::exp(-1.5f * kSubStep), 1e-3f);

    NxBoxShapeDesc boxShape;
    boxShape.dimensions.set(100, 50, 100);
    NxActorDesc boxDesc;
    boxDesc.shapes.pushBack(&boxShape);
    NxActor* block = scene->createActor(boxDesc);
    ASSERT_NE(block, nullptr);
    NxMat34 blockPose;
    blockPose.t = NxVec3(-600, 50, 0);
    // The block was created at the origin, where it overlaps onTop. No step runs before it is
    // moved away, so that overlap never pushes anything.
    block->setGlobalPose(blockPose);
    NxActor* dropped = addCrate(scene, NxVec3(-600, 200, 0));
    run(scene, kSubStep, 300);
    // The block's top is at 50 + 50 = 100 and the crate's half extent is 20. Had only the reported
    // pose moved and not the collision shape, the crate would fall through to the plane and rest
    // at 20.
    EXPECT_NEAR(dropped->getGlobalPosition().y, 100 + 20, 0.5f) << "rests on the moved block";
    EXPECT_NEAR(onTop->getGlobalPosition().y, 20, 0.5f) << "fell when its support went";
}

} // namespace
