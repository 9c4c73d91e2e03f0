// The whole scene at a fixed 1/60 s clock gives bit-identical poses run after run, and the same
// poses whether the scene simulates on its worker thread or inline on the caller's thread.
#include "HeadlessWorld.h"

#include "app/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/Ground.h"
#include "world/Level.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60;
// Checkpoints while the columns fall and tumble, and once most of the pile has settled.
constexpr int kCheckpointFrames[] = {60, 300, 600, 1200};

// Pose hashes at the checkpoints of one whole run in a fresh folder (so the first run of
// each computes the level's pmap, as the program's first run does).
std::vector<std::uint64_t> runHashes(bool separateThread)
{
    RunFolder folder;
    HeadlessDevice headless;
    std::vector<std::uint64_t> hashes;
    if (separateThread) {
        startWorld();
    } else {
        // The program's start-up with one change: the scene steps on the calling thread.
        initPhysicsWithSceneFlags(NxSceneDesc().flags & ~NX_SF_SIMULATE_SEPARATE_THREAD);
        if (!physicsScene) {
            ADD_FAILURE() << "no physics scene";
            return hashes;
        }
        createGround();
        createLevel();
        createBoxColumns();
    }
    EXPECT_EQ((physicsScene->getFlags() & NX_SF_SIMULATE_SEPARATE_THREAD) != 0, separateThread);
    EXPECT_EQ(physXNodes.size(), 300u);
    int frame = 0;
    for (int checkpoint : kCheckpointFrames) {
        for (; frame < checkpoint; ++frame)
            advancePhysics(kFrame);
        hashes.push_back(cratePoseHash());
    }
    return hashes;
}

} // namespace

TEST(Determinism, SameHashRunAfterRunWithAndWithoutTheSimulationThread)
{
    const std::vector<std::uint64_t> threaded = runHashes(true);
    EXPECT_EQ(runHashes(true), threaded) << "two runs on the worker thread";
    EXPECT_EQ(runHashes(false), threaded) << "inline stepping against the worker thread";
    // The checkpoints differ from each other, so equal lists compare moving piles.
    EXPECT_NE(threaded.front(), threaded.back());
}
