#include "support/HeadlessWorld.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "base/Vectors.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/Ground.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <set>

using irr::core::vector3df;

namespace {
vector3df startOf(const PhysXNode* binding)
{
    const NxVec3 t = binding->Actor->getGlobalPose().t;
    return toIrr(t);
}
} // namespace

TEST(BoxColumns, ThreeHundredCratesColumnByColumnBottomUp)
{
    RunFolder folder;
    HeadlessWorld headless;
    initPhysics();
    createBoxColumns();

    // Fatal on a mismatch, because the landmarks index entries up to 299.
    ASSERT_EQ(physXNodes.size(), 300u);
    // Six columns of 50 crates, 50 units apart: entry 49 is at 790 + 49 * 50 = 3240, and entry 50
    // starts the next column. Entry 200 is the bottom of the fifth, where the columns at x = 140
    // start 100 lower.
    const struct {
        irr::u32 entry;
        vector3df position;
    } landmarks[] = {
        {0, {0, 790, 0}},      {49, {0, 3240, 0}},    {50, {70, 790, 0}},
        {200, {140, 690, 70}}, {299, {140, 3140, 140}},
    };
    for (const auto& landmark : landmarks)
        EXPECT_EQ(startOf(physXNodes[landmark.entry]), landmark.position) << landmark.entry;

    // Equal masses collapse into one element, so a final size of 1 proves that all crates weigh
    // the same.
    std::set<NxReal> masses;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const PhysXNode* binding = physXNodes[i];
        ASSERT_NE(binding->Actor, nullptr);
        ASSERT_NE(binding->SceneNode, nullptr);
        const vector3df start = startOf(binding);
        const bool lowColumn = start.X == 140;
        // The limit is one step above the top crate, 3140 + 50 or 3240 + 50, so a 51st crate in a
        // column would fail.
        EXPECT_LT(start.Y, lowColumn ? 3190 : 3290) << "entry " << i;

        const NxActor& actor = *binding->Actor;
        EXPECT_TRUE(actor.isDynamic());
        ASSERT_EQ(actor.getNbShapes(), 1u);
        const NxBoxShape* box = actor.getShapes()[0]->isBox();
        ASSERT_NE(box, nullptr);
        // These are half extents, matching the drawn cube's 40-unit edge below.
        EXPECT_EQ(box->getDimensions(), NxVec3(20, 20, 20));
        EXPECT_FLOAT_EQ(actor.getAngularDamping(), 1.5f);
        masses.insert(actor.getMass());

        // The cube covers the collision box exactly and is drawn unlit with the crate texture.
        const irr::core::aabbox3df bounds = binding->SceneNode->getBoundingBox();
        EXPECT_FLOAT_EQ(bounds.getExtent().X, 40.0f);
        const irr::video::SMaterial& material = binding->SceneNode->getMaterial(0);
        EXPECT_FALSE(material.Lighting);
        EXPECT_NE(material.getTexture(0), nullptr);
    }
    ASSERT_EQ(masses.size(), 1u);
    // The volume is 40 * 40 * 40 = 64000, so a density of 99 gives 6336000.
    EXPECT_FLOAT_EQ(*masses.begin(), 99.0f * 40 * 40 * 40);
}

TEST(Ground, StaticPlaneAndFlatUnlitFloor)
{
    RunFolder folder;
    HeadlessWorld headless;
    initPhysics();
    // The count before createGround is also the index of the actor it adds.
    const NxU32 before = physicsScene->getNbActors();
    createGround();
    ASSERT_EQ(physicsScene->getNbActors(), before + 1);

    const NxActor& ground = *physicsScene->getActors()[before];
    EXPECT_FALSE(ground.isDynamic());
    ASSERT_EQ(ground.getNbShapes(), 1u);
    const NxPlaneShape* plane = ground.getShapes()[0]->isPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->getPlane().normal, NxVec3(0, 1, 0));
    EXPECT_EQ(plane->getPlane().d, 0.0f);

    irr::scene::IAnimatedMesh* floor = device->getSceneManager()->getMeshCache()->getMeshByName(
        "floor");
    ASSERT_NE(floor, nullptr);
    const irr::core::aabbox3df bounds = floor->getBoundingBox();
    EXPECT_EQ(bounds.MinEdge.Y, 0.0f);
    EXPECT_EQ(bounds.MaxEdge.Y, 0.0f);
    EXPECT_FLOAT_EQ(bounds.getExtent().X, 1600.0f);
}

// A crate that leaves the drawn floor still lands: the plane has no edge.
TEST(Ground, PlaneHasNoEdge)
{
    RunFolder folder;
    HeadlessWorld headless;
    initPhysics();
    createGround();
    // 300 frames of 1/60 s give the crate five seconds to fall and settle; at rest its centre is
    // half an edge, 20 units, above the plane.
    createBox(vector3df(5000, 100, -7000));
    for (int frame = 0; frame < 300; ++frame)
        advancePhysics(1.0f / 60);
    EXPECT_NEAR(physXNodes[0]->SceneNode->getPosition().Y, 20.0f, 0.5f);
}

// Wherever the eye goes, drawn ground lies under the plane as far as it sees, so a crate that
// rests far beyond the floor does not look as if it floated.
TEST(Ground, DrawnGroundReachesAsFarAsTheEyeSees)
{
    RunFolder folder;
    HeadlessWorld headless;
    irr::scene::ISceneManager& scenes = *device->getSceneManager();
    irr::scene::ICameraSceneNode* eye = scenes.addCameraSceneNode();
    createGround();
    const SceneDescription scene;
    const float sight = eye->getFarValue();
    for (const vector3df& at : {vector3df(0, 600, -500), vector3df(20000, 600, -7333)}) {
        eye->setPosition(at);
        // The ground follows the eye, so the scene is drawn after each move and before asking what
        // lies under a point.
        scenes.drawAll();
        for (const vector3df& way : {vector3df(1, 0, 0), vector3df(-1, 0, 0),
                                     vector3df(0, 0, 1), vector3df(0.7f, 0, -0.7f)}) {
            const vector3df seen = at + way * (0.99f * sight);
            EXPECT_TRUE(groundDrawnUnder(scene, seen.X, seen.Z))
                << "nothing drawn at (" << seen.X << ", " << seen.Z << ")";
        }
    }
    // The eye is still at x = 20000 here. A point three sights away must be bare, which shows that
    // groundDrawnUnder can also answer no.
    EXPECT_FALSE(groundDrawnUnder(scene, 20000 + 3 * sight, 0)) << "the ground follows the eye";
}

// Without textures, or without a physics world, start-up still completes.
TEST(WorldWithoutParts, MissingTexturesOrPhysicsStillBuildTheDrawnWorld)
{
    {
        RunFolder folder({"box.jpg", "ground.jpg"});
        HeadlessWorld headless;
        headless.build();
        ASSERT_EQ(physXNodes.size(), 300u);
        EXPECT_EQ(physXNodes[0]->SceneNode->getMaterial(0).getTexture(0), nullptr);
        // The start height comes from the actor and the later one from the scene node, so the fall
        // must also reach the drawn crate.
        const float startY = physXNodes[0]->Actor->getGlobalPose().t.y;
        for (int frame = 0; frame < 30; ++frame)
            advancePhysics(1.0f / 60);
        EXPECT_LT(physXNodes[0]->SceneNode->getPosition().Y, startY) << "the crates still fall";
    }
    {
        // The first world is gone by now, its handles reset at the end of the block above, so no
        // physics scene is left over.
        RunFolder folder;
        HeadlessWorld headless;
        // As if the SDK could not be created: the drawn world is built, no actor.
        createGround();
        createBoxColumns();
        ASSERT_EQ(physXNodes.size(), 300u);
        EXPECT_EQ(physXNodes[0]->Actor, nullptr);
        EXPECT_NE(physXNodes[0]->SceneNode, nullptr);
    }
}
