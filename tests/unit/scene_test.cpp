// The whole start-up on the null driver, then a minute of frames at a fixed 1/60 s.
#include "HeadlessWorld.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const NxTriangleMesh* levelMesh(NxActor*& levelActor)
{
    for (NxU32 i = 0; i < physicsScene->getNbActors(); ++i) {
        NxActor* actor = physicsScene->getActors()[i];
        if (actor->getNbShapes() == 1)
            if (const NxTriangleMeshShape* shape = actor->getShapes()[0]->isTriangleMesh()) {
                levelActor = actor;
                return &shape->getTriangleMesh();
            }
    }
    return nullptr;
}

struct SceneOutcome {
    std::uint64_t hash = 0;
    int awake = 0, onFloor = 0, raised = 0;
};

SceneOutcome runScene(float seconds)
{
    RunFolder folder;
    HeadlessDevice headless;
    startWorld();
    EXPECT_EQ(physXNodes.size(), 300u);
    NxActor* levelActor = nullptr;
    const NxTriangleMesh* level = levelMesh(levelActor);
    EXPECT_NE(level, nullptr) << "the level is solid";
    if (level) {
        EXPECT_TRUE(level->hasPMap());
    }

    const int frames = static_cast<int>(seconds * 60);
    for (int frame = 0; frame < frames; ++frame)
        advancePhysics(1.0f / 60);

    SceneOutcome outcome;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor& actor = *physXNodes[i]->Actor;
        const NxMat34 pose = actor.getGlobalPose();
        EXPECT_TRUE(pose.isFinite()) << "crate " << i;
        EXPECT_GE(pose.t.y, 19.5f) << "crate " << i << " sank into the floor";
        const irr::core::vector3df node = physXNodes[i]->SceneNode->getPosition();
        EXPECT_EQ(node, irr::core::vector3df(pose.t.x, pose.t.y, pose.t.z)) << "crate " << i;
        if (level) {
            const NxVec3 local = pose.t - levelActor->getGlobalPose().t;
            EXPECT_FALSE(level->isPointInside(local)) << "crate " << i << " is inside the level";
        }
        outcome.awake += actor.isSleeping() ? 0 : 1;
        outcome.onFloor += pose.t.y < 25 ? 1 : 0;
        outcome.raised += pose.t.y > 100 ? 1 : 0;
    }
    outcome.hash = cratePoseHash();
    return outcome;
}

} // namespace

TEST(Scene, ThePileSettlesOnTheLevelAndTheFloorTheSameWayEveryRun)
{
    const SceneOutcome first = runScene(60);
    EXPECT_EQ(first.awake, 0) << "every crate is asleep after a simulated minute";
    EXPECT_GT(first.onFloor, 0) << "some crates tumbled off onto the floor";
    EXPECT_GT(first.raised, 0) << "some crates rest on the level";

    const SceneOutcome second = runScene(60);
    EXPECT_EQ(second.hash, first.hash);
}
