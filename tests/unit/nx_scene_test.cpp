// The SDK's scene side through its public header: stepping, contacts, materials, mass,
// damping, sleep and descriptor checks.
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr NxReal kSubStep = 1.0f / 60.0f;
constexpr NxReal kGravity = -100.0f;

class NxSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
        ASSERT_NE(sdk, nullptr);
    }
    void TearDown() override { sdk->release(); }

    // An inline scene (no worker) unless the flags say otherwise.
    NxScene* makeScene(NxVec3 gravity = NxVec3(0, kGravity, 0), NxU32 flags = 0)
    {
        NxSceneDesc desc;
        desc.gravity = gravity;
        desc.flags = flags;
        NxScene* scene = sdk->createScene(desc);
        NxMaterial* material = scene->getMaterialFromIndex(0);
        material->setRestitution(0.1f);
        material->setStaticFriction(0.2f);
        material->setDynamicFriction(0.3f);
        return scene;
    }

    static NxActor* addPlane(NxScene* scene, NxVec3 normal = NxVec3(0, 1, 0))
    {
        NxPlaneShapeDesc plane;
        plane.normal = normal;
        NxActorDesc actor;
        actor.shapes.pushBack(&plane);
        return scene->createActor(actor);
    }

    static NxActor* addCrate(NxScene* scene, NxVec3 position, NxBodyDesc body = crateBody(),
                             const NxMat33& rotation = NxMat33())
    {
        const SceneDescription crate;
        NxBoxShapeDesc box;
        box.dimensions.set(crate.crateHalfExtent, crate.crateHalfExtent, crate.crateHalfExtent);
        NxActorDesc actor;
        actor.shapes.pushBack(&box);
        actor.body = &body;
        actor.density = crate.crateDensity;
        actor.globalPose.M = rotation;
        actor.globalPose.t = position;
        return scene->createActor(actor);
    }

    static NxBodyDesc crateBody()
    {
        NxBodyDesc body;
        body.angularDamping = SceneDescription().crateAngularDamping;
        return body;
    }

    static void step(NxScene* scene, NxReal seconds)
    {
        scene->simulate(seconds);
        scene->flushStream();
        while (!scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) {
        }
    }

    static void run(NxScene* scene, NxReal frame, int frames)
    {
        for (int i = 0; i < frames; ++i)
            step(scene, frame);
    }

    NxPhysicsSDK* sdk = nullptr;
};

// Bullet integrates semi-implicitly: after n sub-steps of h from rest, v = n g h and
// y = y0 + g h^2 n (n + 1) / 2.
NxReal ballisticHeight(NxReal y0, int subSteps)
{
    const double h = kSubStep;
    return static_cast<NxReal>(y0 + kGravity * h * h * subSteps * (subSteps + 1) / 2.0);
}

NxActor* addFreeBody(NxScene* scene, NxVec3 position)
{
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
    NxPhysicsSDK* sdk =
        NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, nullptr, nullptr, NxPhysicsSDKDesc(), &error);
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(error, NXCE_NO_ERROR);
    sdk->release();
}

TEST_F(NxSceneTest, SceneHoldsGravityDefaultFlagsAndOneMaterial)
{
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
    for (const Case& c : {Case{1.0f / 60.0f, 60}, Case{1.0f / 20.0f, 20}, Case{0.025f, 40}}) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        NxScene* scene = makeScene();
        NxActor* body = addFreeBody(scene, NxVec3(5, 1000, -3));
        double elapsed = 0;
        for (int i = 0; i < c.frames; ++i) {
            step(scene, c.frame);
            elapsed += c.frame;
            const int subSteps = static_cast<int>(std::floor(elapsed / kSubStep + 1e-4));
            const NxVec3 p = body->getGlobalPosition();
            ASSERT_NEAR(p.y, ballisticHeight(1000, subSteps), 2e-3f) << "after frame " << i;
            ASSERT_EQ(p.x, 5);
            ASSERT_EQ(p.z, -3);
        }
        EXPECT_NEAR(body->getLinearVelocity().y, kGravity * 60 * kSubStep, 1e-3f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, SimulateClampsToEightSubStepsAndCarriesTheRemainder)
{
    NxScene* scene = makeScene();
    NxActor* body = addFreeBody(scene, NxVec3(0, 1000, 0));
    step(scene, 1.0f); // 60 sub-steps' worth: 8 run, the rest is dropped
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
    for (NxReal t : {0.0f, -1.0f, -0.01f, std::numeric_limits<NxReal>::quiet_NaN(),
                     std::numeric_limits<NxReal>::infinity(),
                     -std::numeric_limits<NxReal>::infinity()}) {
        step(scene, t);
        EXPECT_EQ(body->getGlobalPosition().y, 1000) << "t = " << t;
    }
    step(scene, 0.01f);
    EXPECT_NEAR(body->getGlobalPosition().y, ballisticHeight(1000, 1), 1e-3f);
}

TEST_F(NxSceneTest, CrateComesToRestOnThePlaneAtItsHalfExtentAndSleeps)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxActor* crate = addCrate(scene, NxVec3(30, 200, -40));
    run(scene, kSubStep, 600);
    const NxMat34 pose = crate->getGlobalPose();
    EXPECT_NEAR(pose.t.y, 20, 0.1f);
    EXPECT_NEAR(pose.t.x, 30, 5);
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
    for (const Case& c : {Case{12, false}, Case{22, true}}) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees");
        NxScene* scene = makeScene();
        const NxMat33 tilt = NxMat33::fromAxisAngle(NxVec3(0, 0, 1), c.degrees * 3.14159265f / 180);
        const NxVec3 normal = tilt * NxVec3(0, 1, 0);
        addPlane(scene, normal);
        const NxVec3 start = normal * 20.05f;
        NxActor* crate = addCrate(scene, start, crateBody(), tilt);
        run(scene, kSubStep, 180);
        const NxVec3 moved = crate->getGlobalPosition() - start;
        const NxReal distance = std::sqrt(moved.dot(moved));
        if (c.slides)
            EXPECT_GT(distance, 20);
        else
            EXPECT_LT(distance, 0.5f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, DampingDecaysVelocityExponentially)
{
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
    EXPECT_NEAR(crate->getAngularVelocity().y, 2 * std::exp(-1.5 * t), 1e-4);
    EXPECT_NEAR(crate->getLinearVelocity().x, 10 * std::exp(-0.5 * t), 1e-3);
}

TEST_F(NxSceneTest, CrateMassAndInertiaComeFromDensityAndVolume)
{
    NxScene* scene = makeScene();
    NxActor* crate = addCrate(scene, NxVec3(0, 100, 0));
    ASSERT_NE(crate, nullptr);
    const double mass = 99.0 * 40 * 40 * 40;
    EXPECT_NEAR(crate->getMass(), mass, mass * 1e-6);
    const NxVec3 inertia = crate->getMassSpaceInertiaTensor();
    const double expected = mass / 3 * (20 * 20 + 20 * 20);
    EXPECT_NEAR(inertia.x, expected, expected * 1e-5);
    EXPECT_NEAR(inertia.z, expected, expected * 1e-5);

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
    EXPECT_EQ(actor->getGlobalPosition(), NxVec3(0, 200, 0));
    run(scene, kSubStep, 600);
    // Resting on the plane: the shape's centre (actor origin + 100 in x) is at y = 20.
    const NxMat34 pose = actor->getGlobalPose();
    const NxVec3 centre = pose * NxVec3(100, 0, 0);
    EXPECT_NEAR(centre.y, 20, 0.1f);
    EXPECT_NEAR(centre.x, 100, 5);
    EXPECT_NEAR(pose.t.y, 20, 0.2f);
}

TEST_F(NxSceneTest, CreateActorRejectsInvalidDescriptorsAddingNothing)
{
    NxScene* scene = makeScene();
    struct Case {
        const char* name;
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
        NxBoxShapeDesc box;
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.pushBack(&box);
        desc.body = &body;
        desc.density = 1;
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
    const NxBoxShape* box = crate->getShapes()[0]->isBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getDimensions(), NxVec3(20, 20, 20));
    const NxPlaneShape* plane = ground->getShapes()[0]->isPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->getPlane().normal, NxVec3(0, 1, 0));
    EXPECT_EQ(scene->getNbActors(), 2u);
    EXPECT_EQ(scene->getActors()[1], crate);

    crate->getScene().releaseActor(*crate);
    EXPECT_EQ(scene->getNbActors(), 1u);
    EXPECT_EQ(scene->getActors()[0], ground);
    run(scene, kSubStep, 10); // the world goes on without it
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
        NxActor* crate = addCrate(scene, NxVec3(0, staticSupport ? 120.0f : 60.0f, 0));
        run(scene, kSubStep, 600);
        ASSERT_TRUE(crate->isSleeping());
        scene->releaseActor(*support);
        run(scene, kSubStep, 180);
        EXPECT_NEAR(crate->getGlobalPosition().y, 20, 0.5f);
        sdk->releaseScene(*scene);
    }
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
    crate->setGlobalPose(lifted);
    EXPECT_FALSE(crate->isSleeping());
    const NxMat34 readBack = crate->getGlobalPose();
    EXPECT_EQ(readBack.t, lifted.t);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(readBack.M(r, c), lifted.M(r, c));

    NxMat34 broken = lifted;
    broken.t.x = std::numeric_limits<NxReal>::quiet_NaN();
    crate->setGlobalPose(broken);
    crate->setAngularVelocity(NxVec3(0, std::numeric_limits<NxReal>::infinity(), 0));
    EXPECT_EQ(crate->getGlobalPose().t, lifted.t) << "a non-finite pose is ignored";
    EXPECT_EQ(crate->getAngularVelocity(), NxVec3(0, 0, 0)) << "so is a non-finite spin";

    crate->setAngularVelocity(NxVec3(0, 3, 0));
    crate->wakeUp();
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
    block->setGlobalPose(blockPose);
    NxActor* dropped = addCrate(scene, NxVec3(-600, 200, 0));
    run(scene, kSubStep, 300);
    EXPECT_NEAR(dropped->getGlobalPosition().y, 100 + 20, 0.5f) << "rests on the moved block";
    EXPECT_NEAR(onTop->getGlobalPosition().y, 20, 0.5f) << "fell when its support went";
}

} // namespace

// --- triangle meshes -------------------------------------------------------------------

namespace {

// The SDK's mesh from cooked bytes; null when there are none.
NxTriangleMesh* meshFrom(NxPhysicsSDK* sdk, const std::vector<NxU8>& cooked)
{
    return cooked.empty() ? nullptr : sdk->createTriangleMesh(ByteStream(cooked));
}

// A closed, outward-wound box of half extents h around the origin (two triangles a face).
NxTriangleMesh* cookBox(NxPhysicsSDK* sdk, NxVec3 h)
{
    return meshFrom(sdk, cookBoxTriangles(NxVec3(-h.x, -h.y, -h.z), h));
}

NxActor* addMeshActor(NxScene* scene, NxTriangleMesh* mesh, NxVec3 position, bool dynamic)
{
    NxTriangleMeshShapeDesc shape;
    shape.meshData = mesh;
    NxBodyDesc body;
    body.angularDamping = 1.5f;
    NxActorDesc actor;
    actor.shapes.pushBack(&shape);
    actor.globalPose.t = position;
    if (dynamic) {
        actor.body = &body;
        actor.density = 30;
    }
    return scene->createActor(actor);
}

} // namespace

// The demo's six columns of 50 crates on the ground and a cooked, pmap'd block under some of
// them: the pile must settle and sleep, so that a settled scene costs next to nothing per
// step, and no crate may end inside the block.
TEST_F(NxSceneTest, ThreeHundredCratePileSleepsWithinFiftySeconds)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* block = cookBox(sdk, NxVec3(60, 100, 60));
    ASSERT_NE(block, nullptr);
    NxPMap pmap;
    ASSERT_TRUE(NxCreatePMap(pmap, *block, 32));
    ASSERT_TRUE(block->loadPMap(pmap));
    NxReleasePMap(pmap);
    const NxVec3 blockCentre(150, 100, 150);
    ASSERT_NE(addMeshActor(scene, block, blockCentre, false), nullptr);
    std::vector<NxActor*> crates;
    for (const irr::core::vector3df& p : cratePositions(SceneDescription()))
        crates.push_back(addCrate(scene, NxVec3(p.X, p.Y, p.Z)));
    ASSERT_EQ(crates.size(), 300u);

    constexpr int kMaxFrames = 50 * 60;
    int frame = 0;
    auto allAsleep = [&] {
        for (NxActor* crate : crates)
            if (!crate->isSleeping())
                return false;
        return true;
    };
    while (frame < kMaxFrames && !allAsleep()) {
        step(scene, kSubStep);
        ++frame;
    }
    RecordProperty("sleep_seconds", std::to_string(frame / 60.0));
    EXPECT_LT(frame, kMaxFrames);
    for (NxActor* crate : crates) {
        const NxVec3 p = crate->getGlobalPosition();
        ASSERT_TRUE(p.isFinite());
        EXPECT_GT(p.y, 19);
        EXPECT_FALSE(block->isPointInside(p - blockCentre));
    }
}

TEST_F(NxSceneTest, CrateComesToRestOnACookedMesh)
{
    NxScene* scene = makeScene();
    NxTriangleMesh* slab = cookBox(sdk, NxVec3(400, 20, 400));
    ASSERT_NE(slab, nullptr);
    ASSERT_NE(addMeshActor(scene, slab, NxVec3(0, 100, 0), false), nullptr);
    NxActor* crate = addCrate(scene, NxVec3(30, 300, -40));
    run(scene, kSubStep, 600);
    EXPECT_NEAR(crate->getGlobalPosition().y, 140, 0.2f);
    EXPECT_TRUE(crate->isSleeping());
    EXPECT_FALSE(sdk->releaseTriangleMesh(*slab)); // still used by the actor
}

// An open, flat grid of n x n square cells, two triangles each, centred on the origin.
NxTriangleMesh* cookGrid(NxPhysicsSDK* sdk, int n, NxReal cell)
{
    std::vector<NxVec3> points;
    std::vector<NxU32> triangles;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            points.emplace_back((i - n / 2.0f) * cell, 0, (j - n / 2.0f) * cell);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const NxU32 a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, b, c, b, d, c});
        }
    }
    return meshFrom(sdk, cookPackedTriangles(points.data(), static_cast<NxU32>(points.size()),
                                             triangles.data(),
                                             static_cast<NxU32>(triangles.size() / 3)));
}

// A crate sliding over a face made of many triangles must not be kicked by their shared
// edges (Bullet alone tips it: turn rates of 0.5 to 3 rad/s and hops of up to 19 units).
TEST_F(NxSceneTest, CrateSlidesSmoothlyOverInternalEdges)
{
    struct Case {
        NxReal slopeDegrees;
        NxReal speed;
    };
    for (const Case& c : {Case{0, 300}, Case{25, 0}}) {
        SCOPED_TRACE("slope " + std::to_string(c.slopeDegrees));
        NxScene* scene = makeScene();
        NxTriangleMesh* grid = cookGrid(sdk, 40, 40);
        ASSERT_NE(grid, nullptr);
        const NxMat33 tilt =
            NxMat33::fromAxisAngle(NxVec3(0, 0, 1), -c.slopeDegrees * 3.14159265f / 180);
        NxTriangleMeshShapeDesc shape;
        shape.meshData = grid;
        NxActorDesc ramp;
        ramp.shapes.pushBack(&shape);
        ramp.globalPose.M = tilt;
        ASSERT_NE(scene->createActor(ramp), nullptr);
        NxBodyDesc body = crateBody();
        body.linearVelocity = tilt * NxVec3(c.speed, 0, 0.37f * c.speed);
        NxActor* crate = addCrate(scene, tilt * NxVec3(-740, 20.05f, -400), body, tilt);
        const NxVec3 up = tilt * NxVec3(0, 1, 0);
        NxReal worstHeight = 0, fastestTurn = 0;
        for (int frame = 0; frame < 240; ++frame) {
            step(scene, kSubStep);
            const NxVec3 w = crate->getAngularVelocity();
            fastestTurn = std::max(fastestTurn, std::sqrt(w.dot(w)));
            worstHeight =
                std::max(worstHeight, std::fabs(crate->getGlobalPosition().dot(up) - 20));
        }
        const NxVec3 travelled = crate->getGlobalPosition() - tilt * NxVec3(-740, 20, -400);
        EXPECT_GT(std::sqrt(travelled.dot(travelled)), 100); // across many triangle edges
        EXPECT_LT(fastestTurn, 0.3f);
        EXPECT_LT(worstHeight, 0.5f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, DynamicMeshTakesDensityTimesItsVolume)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* cube = cookBox(sdk, NxVec3(20, 20, 20));
    NxActor* actor = addMeshActor(scene, cube, NxVec3(0, 100, 0), true);
    ASSERT_NE(actor, nullptr);
    const double mass = 30.0 * 40 * 40 * 40;
    EXPECT_NEAR(actor->getMass(), mass, mass * 1e-5);
    const double inertia = mass / 3 * 800;
    EXPECT_NEAR(actor->getMassSpaceInertiaTensor().y, inertia, inertia * 1e-4);
    run(scene, kSubStep, 600);
    EXPECT_NEAR(actor->getGlobalPosition().y, 20, 1.0f);
}

// A triangle mesh is hollow: a crate whose centre is inside a closed solid stays inside
// unless the mesh's pmap tells the scene where the outside is.
// The pmap knows only its mesh: for a body deep in a block that stands on the ground, the
// nearest cell outside the block lies under its bottom, inside the ground. Pushed there, the
// body would stay wedged between the two; it must leave by a way above the ground.
TEST_F(NxSceneTest, PMapPushOutNeverBuriesABodyInTheGround)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* block = cookBox(sdk, NxVec3(200, 200, 200));
    ASSERT_NE(block, nullptr);
    NxPMap pmap;
    ASSERT_TRUE(NxCreatePMap(pmap, *block, 32));
    ASSERT_TRUE(block->loadPMap(pmap));
    NxReleasePMap(pmap);
    addMeshActor(scene, block, NxVec3(0, 200, 0), false);
    NxActor* crate = addCrate(scene, NxVec3(120, 15, 30));
    run(scene, kSubStep, 240);
    const NxVec3 p = crate->getGlobalPosition();
    const bool inside = std::fabs(p.x) < 200 && p.y > 0 && p.y < 400 && std::fabs(p.z) < 200;
    EXPECT_FALSE(inside) << p.x << ", " << p.y << ", " << p.z;
    EXPECT_GE(p.y, 19.5f) << "buried in the ground";
}

// The scene keeps the mesh's place for the push-out, and looks for its pmap every time: a pmap
// loaded after the actor exists counts, and so does the place the actor was moved to.
TEST_F(NxSceneTest, PMapPushesABodyOutOfTheSolid)
{
    struct Case {
        const char* name;
        bool pmap;
        bool pmapAfterActor;
        bool movedThere;
    };
    const Case cases[] = {
        {"without pmap", false, false, false},
        {"with pmap", true, false, false},
        {"pmap loaded after the actor", true, true, false},
        {"mesh moved there after it was made", true, false, true},
    };
    const NxVec3 kPlace(0, 300, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NxScene* scene = makeScene();
        NxTriangleMesh* block = cookBox(sdk, NxVec3(200, 200, 200));
        ASSERT_NE(block, nullptr);
        NxPMap pmap;
        if (c.pmap) {
            ASSERT_TRUE(NxCreatePMap(pmap, *block, 32));
        }
        if (c.pmap && !c.pmapAfterActor) {
            ASSERT_TRUE(block->loadPMap(pmap));
        }
        NxActor* mesh = addMeshActor(scene, block, c.movedThere ? NxVec3(0, 3000, 0) : kPlace,
                                     false);
        ASSERT_NE(mesh, nullptr);
        if (c.movedThere) {
            NxMat34 pose;
            pose.t = kPlace;
            mesh->setGlobalPose(pose);
        }
        if (c.pmap && c.pmapAfterActor) {
            ASSERT_TRUE(block->loadPMap(pmap));
        }
        if (c.pmap)
            NxReleasePMap(pmap);
        NxActor* crate = addCrate(scene, kPlace + NxVec3(50, 50, 0));
        run(scene, kSubStep, 120);
        const NxVec3 p = crate->getGlobalPosition() - kPlace;
        const bool inside = std::fabs(p.x) < 200 && std::fabs(p.y) < 200 && std::fabs(p.z) < 200;
        EXPECT_EQ(inside, !c.pmap) << p.x << ", " << p.y << ", " << p.z;
        sdk->releaseScene(*scene);
    }
}
