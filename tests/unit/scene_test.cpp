// The whole start-up on the null driver, then a minute of frames at a fixed 1/60 s.
#include "support/HeadlessWorld.h"

#include "base/Vectors.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The level's triangle mesh, as the build made it; null without a level.
const NxTriangleMesh* levelMeshOf(const NxActor* level)
{
    if (!level || level->getNbShapes() != 1)
        return nullptr;
    const NxTriangleMeshShape* shape = level->getShapes()[0]->isTriangleMesh();
    return shape ? &shape->getTriangleMesh() : nullptr;
}

struct SceneOutcome {
    int awake = 0, onFloor = 0, raised = 0;
    float lowestDuringRun = INFINITY; ///< the lowest any crate's centre got, at any frame
};

SceneOutcome runScene(float seconds)
{
    RunFolder folder;
    HeadlessWorld headless;
    const BuiltWorld& built = headless.build();
    EXPECT_EQ(built.crates.size(), 300u);
    const NxActor* levelActor = built.level;
    const NxTriangleMesh* level = levelMeshOf(levelActor);
    EXPECT_NE(level, nullptr) << "the level is solid";
    if (level) {
        EXPECT_TRUE(level->hasPMap());
    }

    SceneOutcome outcome;
    const int frames = static_cast<int>(seconds * 60);
    for (int frame = 0; frame < frames; ++frame) {
        advancePhysics(1.0f / 60);
        for (irr::u32 i = 0; i < physXNodes.size(); ++i)
            outcome.lowestDuringRun =
                std::fmin(outcome.lowestDuringRun, physXNodes[i]->Actor->getGlobalPosition().y);
    }

    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor& actor = *physXNodes[i]->Actor;
        const NxMat34 pose = actor.getGlobalPose();
        EXPECT_TRUE(pose.isFinite()) << "crate " << i;
        EXPECT_GE(pose.t.y, 19.5f) << "crate " << i << " sank into the floor";
        const irr::core::vector3df node = physXNodes[i]->SceneNode->getPosition();
        EXPECT_EQ(node, toIrr(pose.t)) << "crate " << i;
        if (level) {
            const NxVec3 local = pose.t - levelActor->getGlobalPose().t;
            EXPECT_FALSE(level->isPointInside(local)) << "crate " << i << " is inside the level";
        }
        outcome.awake += actor.isSleeping() ? 0 : 1;
        outcome.onFloor += pose.t.y < 25 ? 1 : 0;
        outcome.raised += pose.t.y > 100 ? 1 : 0;
    }
    return outcome;
}

} // namespace

// Run after run sameness is the determinism test's; this one is about where the pile ends.
TEST(Scene, ThePileSettlesOnTheLevelAndTheFloor)
{
    const SceneOutcome outcome = runScene(60);
    EXPECT_EQ(outcome.awake, 0) << "every crate is asleep after a simulated minute";
    EXPECT_GT(outcome.onFloor, 0) << "some crates tumbled off onto the floor";
    EXPECT_GT(outcome.raised, 0) << "some crates rest on the level";
    // A crate's centre rests at 20; landings at up to 800 units/s may dip it by three units.
    EXPECT_GE(outcome.lowestDuringRun, 17.0f) << "a crate sank into the floor or a crate below";
}
