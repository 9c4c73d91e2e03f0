// Each body's solverIterationCount reaches Bullet's solver: the solver runs the largest count
// among the awake bodies.
#include "nx/NxPhysics.h"
#include "nx/src/Scene.h"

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

} // namespace
