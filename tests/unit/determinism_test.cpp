// The whole scene at a fixed 1/60 s clock gives bit-identical poses run after run, the same
// poses whether the scene simulates on its worker thread or inline on the caller's thread
// and on however many threads its stages spread, and, after a minute, the pose hash written
// below.
#include "support/HeadlessWorld.h"

#include "nx/src/Scene.h"
#include "physics/PhysicsWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60;
// Checkpoints while the columns fall and tumble, once most of the pile has settled, and at
// the minute the golden hash records.
constexpr int kCheckpointFrames[] = {60, 300, 600, 1200, 3600};

// The pose hash after 60 s at 300 crates. A change that moves the physics changes it: update
// it in the same commit, with a line in the message saying why the poses moved.
constexpr std::uint64_t kGoldenHashAfterOneMinute = 12076305595012461053ull;

// Pose hashes at the checkpoints of one whole run in a fresh folder (so the first run of
// each computes the level's pmap, as the program's first run does).
// `threads` 0 keeps the program's default count and its stages' own sizes; any other count
// also has the stages spread as if the pile were 64 times larger (chunks of a few crates), so
// that 300 crates take the paths that thousands take.
std::vector<std::uint64_t> runHashes(bool separateThread, NxU32 threads = 0)
{
    RunFolder folder;
    HeadlessWorld headless;
    SceneDescription scene;
    if (!separateThread)
        scene.sceneFlags &= ~NX_SF_SIMULATE_SEPARATE_THREAD;
    scene.sceneThreadCount = threads;
    const BuiltWorld& built = headless.build(scene);
    std::vector<std::uint64_t> hashes;
    if (!physicsScene) {
        ADD_FAILURE() << "no physics scene";
        return hashes;
    }
    EXPECT_EQ((physicsScene->getFlags() & NX_SF_SIMULATE_SEPARATE_THREAD) != 0, separateThread);
    EXPECT_EQ(built.crates.size(), 300u);
    nx::WorkerPool& pool = static_cast<nx::SceneImpl*>(physicsScene)->pool();
    constexpr std::size_t kAsIfLarger = 64;
    if (threads != 0) {
        EXPECT_EQ(physicsScene->getThreadCount(), threads);
        pool.setSizeDivisor(kAsIfLarger);
    }
    int frame = 0;
    for (int checkpoint : kCheckpointFrames) {
        for (; frame < checkpoint; ++frame)
            advancePhysics(kFrame);
        hashes.push_back(cratePoseHash());
    }
    if (threads > 1) {
        EXPECT_GT(pool.loopsSpread(), 0u) << "the stages never reached the workers";
    }
    return hashes;
}

} // namespace

TEST(Determinism, SameHashRunAfterRunWithAndWithoutTheSimulationThread)
{
    const std::vector<std::uint64_t> threaded = runHashes(true);
    ASSERT_EQ(threaded.size(), std::size(kCheckpointFrames));
    EXPECT_EQ(runHashes(true), threaded) << "two runs on the worker thread";
    EXPECT_EQ(runHashes(false), threaded) << "inline stepping against the worker thread";
    // The checkpoints differ from each other, so equal lists compare moving piles.
    EXPECT_NE(threaded.front(), threaded.back());
    EXPECT_EQ(threaded.back(), kGoldenHashAfterOneMinute)
        << "the poses after a minute moved: if that is meant, write the new hash here";
}

// Spread over any number of threads, stepped on the caller's thread or the simulation
// thread, the pile lands in the same poses bit for bit: the golden hash's.
TEST(Determinism, SameHashOnEveryThreadCount)
{
    struct Row {
        NxU32 threads;
        bool separateThread;
    };
    const Row rows[] = {{1, false}, {2, true}, {3, false}, {4, true}, {8, true}};
    for (const Row& row : rows) {
        const std::vector<std::uint64_t> hashes = runHashes(row.separateThread, row.threads);
        ASSERT_EQ(hashes.size(), std::size(kCheckpointFrames));
        EXPECT_EQ(hashes.back(), kGoldenHashAfterOneMinute)
            << row.threads << " threads, " << (row.separateThread ? "simulation" : "caller's")
            << " thread";
    }
}
