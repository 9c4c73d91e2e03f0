// Each body's solverIterationCount reaches Bullet's solver: the solver runs the largest count
// among the awake bodies. The step's profile by stage describes the step last fetched.
#include "nx/NxPhysics.h"
#include "nx/src/Scene.h"
#include "nx_scene_fixture.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AskingBody {
    NxU32 iterations;
    bool awake;
};

struct IterationCase {
    const char* what;
    std::vector<AskingBody> bodies;
    int expected;
};

// What the solver was handed in the last sub-step of one frame.
int iterationsSolvedWith(const std::vector<AskingBody>& bodies)
{
    NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    NxScene* scene = sdk->createScene(NxSceneDesc());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        NxBoxShapeDesc box;
        NxBodyDesc body;
        body.solverIterationCount = bodies[i].iterations;
        body.wakeUpCounter = bodies[i].awake ? 0.4f : 0;
        NxActorDesc actor;
        actor.shapes.pushBack(&box);
        actor.body = &body;
        actor.density = 1;
        // Far apart and high up: free bodies, each an island of its own.
        actor.globalPose.t = NxVec3(100.0f * static_cast<NxReal>(i), 1000, 0);
        EXPECT_NE(scene->createActor(actor), nullptr);
    }
    scene->simulate(1.0f / 60);
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    const int iterations =
        static_cast<nx::SceneImpl*>(scene)->world().getSolverInfo().m_numIterations;
    sdk->release();
    return iterations;
}

TEST(NxSolverIterations, TheSolverRunsTheLargestCountTheAwakeBodiesAsk)
{
    const int kBulletsOwn = btContactSolverInfo().m_numIterations;
    const IterationCase cases[] = {
        {"one body, the descriptor's default", {{NxBodyDesc().solverIterationCount, true}}, 4},
        {"one body asking 7", {{7, true}}, 7},
        {"the largest of the awake", {{3, true}, {11, true}, {6, true}}, 11},
        {"a sleeping body asks for nothing", {{3, true}, {11, false}}, 3},
        {"none awake: Bullet's own count", {{2, false}}, kBulletsOwn},
        {"a huge count is held to 255", {{1000000, true}}, 255},
    };
    for (const IterationCase& c : cases)
        EXPECT_EQ(iterationsSolvedWith(c.bodies), c.expected) << c.what;
}

using NxStepProfileTest = NxSceneTest;

// A crate resting on the plane (so every stage has work), stepped inline and on the worker.
TEST_F(NxStepProfileTest, TheProfileIsTheLastFetchedStepsByStage)
{
    for (NxU32 flags : {0u, static_cast<NxU32>(NX_SF_SIMULATE_SEPARATE_THREAD)}) {
        SCOPED_TRACE(flags ? "on the worker" : "inline");
        NxScene* scene = makeScene(NxVec3(0, kGravity, 0), flags);
        addPlane(scene);
        addCrate(scene, NxVec3(0, 20, 0));
        NxStepProfile profile;
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u) << "nothing fetched yet";
        EXPECT_EQ(profile.totalMs(), 0);

        // Three sub-steps in one frame; the pending step does not show until fetched.
        scene->simulate(3 * kSubStep);
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u);
        ASSERT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 3u);
        for (NxReal ms : profile.stageMs)
            EXPECT_GE(ms, 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_NARROWPHASE], 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_SOLVE], 0);
        EXPECT_GT(profile.stageMs[NX_STAGE_PUBLISH], 0);

        // A frame shorter than a sub-step advances nothing: its profile is empty.
        scene->simulate(kSubStep / 4);
        ASSERT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
        scene->getStepProfile(profile);
        EXPECT_EQ(profile.subSteps, 0u);
        EXPECT_EQ(profile.totalMs(), 0);
        sdk->releaseScene(*scene);
    }
}

TEST(NxStepProfileNames, EveryStageHasItsOwnName)
{
    std::set<std::string> names;
    for (NxU32 stage = 0; stage < NX_STAGE_COUNT; ++stage)
        names.insert(NxStepProfile::stageName(stage));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(NX_STAGE_COUNT));
    EXPECT_EQ(names.count("?"), 0u);
    EXPECT_STREQ(NxStepProfile::stageName(NX_STAGE_COUNT), "?");
}

} // namespace
