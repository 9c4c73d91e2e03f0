// The scene's worker thread: simulate hands the step over, fetchResults reports it, and the
// results match an inline scene's exactly.
#include "base/SceneDescription.h"
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "nx/NxPhysics.h"
#include "support/ProcessThreads.h"
#include "support/SdkScene.h"
#include "nx/src/Scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr NxReal kFrame = 1.0f / 60.0f;

struct World {
    NxScene* scene = nullptr;
    std::vector<NxActor*> crates;
};

// A ground plane and a small tumbling pile, the same every time.
World buildWorld(NxPhysicsSDK* sdk, NxU32 flags, NxU32 threads = 1)
{
    NxSceneDesc desc;
    const SceneDescription scene;
    desc.gravity = scene.gravity;
    desc.flags = flags;
    desc.threadCount = threads;
    World world;
    world.scene = sdk->createScene(desc);
    NxMaterial* material = world.scene->getMaterialFromIndex(0);
    material->setRestitution(scene.restitution);
    material->setDynamicFriction(scene.dynamicFriction);
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    world.scene->createActor(ground);
    for (int i = 0; i < 24; ++i) {
        const irr::core::vector3df at(static_cast<float>((i % 3) * 30), 100.0f + i * 45,
                                      static_cast<float>((i % 2) * 25));
        world.crates.push_back(createBoxActor(*world.scene, scene, crateAt(scene, at)));
    }
    return world;
}

void stepPolling(NxScene* scene, NxReal seconds)
{
    scene->simulate(seconds);
    scene->flushStream();
    while (!scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) {
    }
}

// A caller busy elsewhere until the step is done. checkResults without block only looks, so
// the worker alone can have finished it. False if it never does.
bool workUntilFinished(NxScene* scene)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!scene->checkResults(NX_RIGID_BODY_FINISHED, false)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void expectSamePoses(const World& world, const World& reference, const char* what)
{
    for (std::size_t i = 0; i < world.crates.size(); ++i) {
        NxF32 a[16], b[16];
        world.crates[i]->getGlobalPose().getColumnMajor44(a);
        reference.crates[i]->getGlobalPose().getColumnMajor44(b);
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(a[k], b[k]) << what << ": crate " << i << " element " << k;
    }
}

class NxThreadTest : public ::testing::Test {
protected:
    void SetUp() override { sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION); }
    void TearDown() override { sdk->release(); }
    NxPhysicsSDK* sdk = nullptr;
};

TEST_F(NxThreadTest, WorkerGivesTheSamePosesAsInlineStepping)
{
    World threaded = buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD | NX_SF_DISABLE_SCENE_MUTEX);
    World inlined = buildWorld(sdk, 0);
    for (int frame = 0; frame < 240; ++frame) {
        const NxReal t = frame % 3 == 0 ? 0.03f : kFrame; // mixed frames, carried remainders
        stepPolling(threaded.scene, t);
        stepPolling(inlined.scene, t);
    }
    for (std::size_t i = 0; i < threaded.crates.size(); ++i) {
        NxF32 a[16], b[16];
        threaded.crates[i]->getGlobalPose().getColumnMajor44(a);
        inlined.crates[i]->getGlobalPose().getColumnMajor44(b);
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(a[k], b[k]) << "crate " << i << " element " << k;
    }
}

// The worker runs the step for a caller that is busy meanwhile; a caller that polls at once
// takes it itself; one that comes mid-step waits for the worker. The world passes between
// the threads frame by frame, and every way ends in the inline scene's poses.
TEST_F(NxThreadTest, BusyPollingAndLateCallersGetTheInlinePoses)
{
    const NxU32 threadedFlags = NX_SF_SIMULATE_SEPARATE_THREAD | NX_SF_DISABLE_SCENE_MUTEX;
    World busy = buildWorld(sdk, threadedFlags);
    World mixed = buildWorld(sdk, threadedFlags);
    World inlined = buildWorld(sdk, 0);
    for (int frame = 0; frame < 180; ++frame) {
        const NxReal t = frame % 4 == 0 ? 0.03f : kFrame;
        busy.scene->simulate(t);
        ASSERT_TRUE(workUntilFinished(busy.scene)) << "frame " << frame;
        // Done by the worker: the first fetch has the results.
        ASSERT_TRUE(busy.scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) << "frame " << frame;

        mixed.scene->simulate(t);
        if (frame % 3 == 0)
            ASSERT_TRUE(workUntilFinished(mixed.scene)) << "frame " << frame;
        else if (frame % 3 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100)); // likely mid-step
        while (!mixed.scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) {
        }

        stepPolling(inlined.scene, t);
    }
    expectSamePoses(busy, inlined, "busy caller");
    expectSamePoses(mixed, inlined, "mixed callers");
    EXPECT_LT(busy.crates.front()->getGlobalPosition().y, 100);
}

TEST_F(NxThreadTest, SimulateWhilePendingIsRefusedAndPosesChangeOnlyOnFetch)
{
    World world = buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD);
    World reference = buildWorld(sdk, 0);
    NxActor* crate = world.crates.back();
    const NxVec3 before = crate->getGlobalPosition();

    world.scene->simulate(kFrame);
    world.scene->simulate(1.0f); // refused: a step is pending
    // Until the fetch the caller still sees the previous results.
    EXPECT_EQ(crate->getGlobalPosition(), before);
    EXPECT_TRUE(world.scene->checkResults(NX_RIGID_BODY_FINISHED, true));
    EXPECT_EQ(crate->getGlobalPosition(), before);
    EXPECT_TRUE(world.scene->fetchResults(NX_RIGID_BODY_FINISHED, true));

    stepPolling(reference.scene, kFrame); // exactly one frame, not the refused second
    EXPECT_EQ(crate->getGlobalPosition(), reference.crates.back()->getGlobalPosition());
    EXPECT_FALSE(crate->getGlobalPosition() == before);
}

TEST_F(NxThreadTest, PollingEventuallySucceedsForEveryStep)
{
    World world = buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD);
    long polls = 0;
    for (int frame = 0; frame < 120; ++frame) {
        world.scene->simulate(kFrame);
        while (!world.scene->fetchResults(NX_RIGID_BODY_FINISHED, false))
            ++polls;
        // A second fetch has nothing pending: the results stay in place.
        ASSERT_TRUE(world.scene->fetchResults(NX_RIGID_BODY_FINISHED, false));
    }
    RecordProperty("false_polls", std::to_string(polls));
    EXPECT_LT(world.crates.front()->getGlobalPosition().y, 100);
}

// Changing the world while the worker steps must wait for it, not race with it.
TEST_F(NxThreadTest, ActorsAndMaterialsChangeSafelyDuringAStep)
{
    World world = buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD);
    for (int frame = 0; frame < 30; ++frame) {
        world.scene->simulate(kFrame);
        world.scene->getMaterialFromIndex(0)->setDynamicFriction(0.2f + 0.01f * frame);
        if (frame == 10)
            world.scene->releaseActor(*world.crates[0]);
        if (frame == 15) {
            NxMat34 lifted;
            lifted.t.set(0, 400, 0);
            world.crates[2]->setGlobalPose(lifted);
            world.crates[2]->setAngularVelocity(NxVec3(0, 2, 0));
            world.crates[3]->wakeUp();
        }
        if (frame == 20)
            world.crates[1]->setLinearVelocity(NxVec3(0, 50, 0));
        while (!world.scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) {
        }
    }
    EXPECT_EQ(world.scene->getNbActors(), 24u);
}

// The worker reads a mesh's pmap while it pushes bodies out of the solid; loading another
// pmap during a pending step must wait for the step, not swap the map under the reader
// (ThreadSanitizer sees the race the wait prevents).
TEST_F(NxThreadTest, LoadingAPMapWaitsForThePendingStep)
{
    NxSceneDesc desc;
    desc.gravity.set(0, -100, 0);
    NxScene* scene = sdk->createScene(desc);
    ASSERT_TRUE(scene->getFlags() & NX_SF_SIMULATE_SEPARATE_THREAD);
    const std::vector<NxU8> cooked = cookBoxTriangles(NxVec3(-200, -200, -200),
                                                      NxVec3(200, 200, 200));
    NxTriangleMesh* block = sdk->createTriangleMesh(ByteStream(cooked));
    ASSERT_NE(block, nullptr);
    NxPMap pmap;
    ASSERT_TRUE(NxCreatePMap(pmap, *block, 32));
    ASSERT_TRUE(block->loadPMap(pmap));
    NxTriangleMeshShapeDesc shape;
    shape.meshData = block;
    NxActorDesc level;
    level.shapes.pushBack(&shape);
    ASSERT_NE(scene->createActor(level), nullptr);
    // Crates inside the solid, so the step's push-out reads the pmap.
    for (int i = 0; i < 20; ++i) {
        NxBoxShapeDesc box;
        box.dimensions.set(20, 20, 20);
        NxBodyDesc body;
        NxActorDesc crate;
        crate.shapes.pushBack(&box);
        crate.body = &body;
        crate.density = 99;
        crate.globalPose.t.set(static_cast<NxReal>(i % 5 * 50 - 100), 0,
                               static_cast<NxReal>(i / 5 * 50 - 75));
        ASSERT_NE(scene->createActor(crate), nullptr);
    }
    scene->simulate(8 * kFrame);
    EXPECT_TRUE(block->loadPMap(pmap));
    EXPECT_TRUE(scene->checkResults(NX_RIGID_BODY_FINISHED, false))
        << "the load waited for the step";
    EXPECT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
    NxReleasePMap(pmap);
}

TEST_F(NxThreadTest, ReleasingWithAStepPendingWaitsForIt)
{
    World world = buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD);
    world.scene->simulate(0.1f);
    sdk->releaseScene(*world.scene);
    EXPECT_EQ(sdk->getNbScenes(), 0u);
    buildWorld(sdk, NX_SF_SIMULATE_SEPARATE_THREAD).scene->simulate(0.1f);
    // TearDown releases the SDK with that step still pending.
}

// The scene's step threads start with it and end with it: the pool's workers, plus the
// simulation thread when the flags ask for one.
TEST_F(NxThreadTest, StepThreadsStartAndEndWithTheScene)
{
    const std::size_t alone = processThreads();
    struct Row {
        NxU32 flags, threadCount;
        std::size_t extraThreads;
    };
    const Row rows[] = {
        {0, 1, 0},
        {0, 4, 3},
        {NX_SF_SIMULATE_SEPARATE_THREAD, 1, 1},
        {NX_SF_SIMULATE_SEPARATE_THREAD, 3, 3},
    };
    for (const Row& row : rows) {
        World world = buildWorld(sdk, row.flags, row.threadCount);
        ASSERT_NE(world.scene, nullptr);
        EXPECT_EQ(world.scene->getThreadCount(), row.threadCount);
        EXPECT_EQ(processThreadsSettlingAt(alone + row.extraThreads), alone + row.extraThreads)
            << row.threadCount << " threads";
        stepPolling(world.scene, 4 * kFrame);
        sdk->releaseScene(*world.scene);
        EXPECT_EQ(processThreadsSettlingAt(alone), alone) << row.threadCount << " threads";
    }
}

TEST_F(NxThreadTest, ThreadCountZeroChoosesAndTooManyIsRefused)
{
    NxSceneDesc desc;
    EXPECT_EQ(desc.threadCount, 0u);
    const unsigned hardware = std::thread::hardware_concurrency();
    NxScene* chosen = sdk->createScene(desc);
    ASSERT_NE(chosen, nullptr);
    EXPECT_GE(chosen->getThreadCount(), 1u);
    EXPECT_LE(chosen->getThreadCount(), 8u);
    if (hardware >= 2) {
        EXPECT_EQ(chosen->getThreadCount(), std::min(hardware - 1, 8u));
    }
    desc.threadCount = NxSceneDesc::kMaxThreadCount;
    EXPECT_TRUE(desc.isValid());
    desc.threadCount = NxSceneDesc::kMaxThreadCount + 1;
    EXPECT_FALSE(desc.isValid());
    EXPECT_EQ(sdk->createScene(desc), nullptr);
    EXPECT_EQ(sdk->getNbScenes(), 1u);
}

// The pile on several threads, stepped on the simulation thread and on the caller's, lands
// in the same poses as on one; run under ThreadSanitizer, it also shows the stages' threads
// share nothing unguarded. Its stages are spread as a pile 1000 times larger would be.
TEST_F(NxThreadTest, MultiThreadPileGivesTheOneThreadPoses)
{
    const NxU32 worker = NX_SF_SIMULATE_SEPARATE_THREAD | NX_SF_DISABLE_SCENE_MUTEX;
    World one = buildWorld(sdk, 0, 1);
    World onWorker = buildWorld(sdk, worker, 4);
    World onCaller = buildWorld(sdk, 0, 3);
    for (const World* world : {&onWorker, &onCaller})
        static_cast<nx::SceneImpl*>(world->scene)->pool().setSizeDivisor(1000);
    for (int frame = 0; frame < 150; ++frame) {
        const NxReal t = frame % 5 == 0 ? 0.05f : kFrame;
        for (const World* world : {&one, &onWorker, &onCaller})
            stepPolling(world->scene, t);
        // Changed between steps, as the program may: the next step sees it.
        if (frame == 60)
            for (const World* world : {&one, &onWorker, &onCaller})
                world->crates[5]->setLinearVelocity(NxVec3(0, 80, 0));
    }
    for (const World* world : {&onWorker, &onCaller})
        EXPECT_GT(static_cast<nx::SceneImpl*>(world->scene)->pool().loopsSpread(), 0u);
    expectSamePoses(onWorker, one, "4 threads, simulation thread");
    expectSamePoses(onCaller, one, "3 threads, caller's thread");
    EXPECT_LT(one.crates.front()->getGlobalPosition().y, 100);
}

// Once every body sleeps, the step runs within simulate (waking the worker would cost as
// much as the step): its results are ready at once, yet still handed out only at the fetch,
// and a body woken from outside makes the steps move it as before.
TEST_F(NxThreadTest, ARestingWorldStepsWithinSimulate)
{
    NxSceneDesc desc;
    desc.gravity.set(0, -100, 0);
    NxScene* scene = sdk->createScene(desc);
    ASSERT_TRUE(scene->getFlags() & NX_SF_SIMULATE_SEPARATE_THREAD);
    ASSERT_NE(SdkScene::addPlane(*scene), nullptr);
    NxMat34 pose;
    pose.t.set(0, 20, 0);
    NxActor* crate = SdkScene::addCrate(*scene, pose, NxBodyDesc());
    ASSERT_NE(crate, nullptr);
    for (int frame = 0; frame < 600 && !crate->isSleeping(); ++frame)
        stepPolling(scene, kFrame);
    ASSERT_TRUE(crate->isSleeping());
    for (int frame = 0; frame < 5; ++frame) {
        scene->simulate(kFrame);
        EXPECT_TRUE(scene->checkResults(NX_RIGID_BODY_FINISHED, false)) << "frame " << frame;
        EXPECT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, false));
        EXPECT_TRUE(crate->isSleeping());
    }
    const NxVec3 before = crate->getGlobalPosition();
    crate->setLinearVelocity(NxVec3(0, 200, 0));
    scene->simulate(kFrame);
    EXPECT_EQ(crate->getGlobalPosition(), before) << "moved before the fetch";
    EXPECT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
    EXPECT_GT(crate->getGlobalPosition().y, before.y);
    stepPolling(scene, kFrame);
    EXPECT_GT(crate->getGlobalPosition().y, before.y + 3);
}

} // namespace

// Two threads on one scene: one simulates and fetches, the other raycasts, sets velocities,
// waits for the step and reads every pose. The scene's lock makes the calls come one after
// the other (ThreadSanitizer sees no race), and neither thread keeps the other out for
// good, whoever runs the step and whether the fetch blocks or polls.
TEST_F(NxThreadTest, TwoThreadsCallingOneSceneNeitherRaceNorHang)
{
    struct Case {
        const char* name;
        NxU32 flags;
        bool block;
    };
    const Case cases[] = {
        {"worker, blocking fetch", NX_SF_SIMULATE_SEPARATE_THREAD, true},
        {"worker, polling fetch", NX_SF_SIMULATE_SEPARATE_THREAD, false},
        {"caller runs the step", 0, true},
    };
    constexpr int kRounds = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = buildWorld(sdk, c.flags);
        NxScene* scene = world.scene;
        auto stepper = std::async(std::launch::async, [&] {
            for (int round = 0; round < kRounds; ++round) {
                scene->simulate(kFrame);
                while (!scene->fetchResults(NX_RIGID_BODY_FINISHED, c.block)) {
                }
            }
        });
        auto caller = std::async(std::launch::async, [&] {
            int hits = 0, badPoses = 0, asleep = 0;
            for (int round = 0; round < kRounds; ++round) {
                NxRay down;
                down.orig.set(30, 5000, 12);
                down.dir.set(0, -1, 0);
                NxRaycastHit hit;
                if (scene->raycastClosestShape(down, NX_ALL_SHAPES, hit) && hit.distance > 0)
                    ++hits;
                NxActor* crate = world.crates[round % world.crates.size()];
                crate->setLinearVelocity(NxVec3(0, 20, 0));
                crate->setAngularVelocity(NxVec3(0, 1, 0));
                if (round % 10 == 0)
                    scene->checkResults(NX_RIGID_BODY_FINISHED, true);
                for (NxActor* each : world.crates) {
                    const NxMat34 pose = each->getGlobalPose();
                    const NxVec3 speed = each->getLinearVelocity();
                    asleep += each->isSleeping() ? 1 : 0;
                    // A pose torn by a step would lose its unit rows.
                    const NxVec3 row(pose.M(0, 0), pose.M(0, 1), pose.M(0, 2));
                    if (!pose.t.isFinite() || !speed.isFinite() ||
                        std::fabs(row.dot(row) - 1) > 1e-3f)
                        ++badPoses;
                }
                if (scene->getNbActors() != world.crates.size() + 1)
                    ++badPoses;
            }
            // Crates kicked every round: never all of them asleep at once.
            return std::make_pair(hits, badPoses + (asleep == kRounds * int(world.crates.size())));
        });
        // A deadlock would hold both threads: report it and end the run rather than hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        if (stepper.wait_until(deadline) != std::future_status::ready ||
            caller.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "%s: the two threads did not finish in 120 s\n", c.name);
            std::abort();
        }
        const auto [hits, badPoses] = caller.get();
        EXPECT_EQ(hits, kRounds) << "the ray down always meets a crate or the plane";
        EXPECT_EQ(badPoses, 0);
        sdk->releaseScene(*scene);
    }
}
