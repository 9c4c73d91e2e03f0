// The worker pool alone: every item of a loop once, in the fixed chunks, on whichever
// threads; nested and concurrent loops; workers that sleep while idle and end with the pool.
#include "nx/src/WorkerPool.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using nx::WorkerPool;

namespace {

struct Chunk {
    std::size_t begin, end;
};

// Every chunk the loop handed out, sorted by its start.
std::vector<Chunk> chunksOf(WorkerPool& pool, std::size_t count, std::size_t grain)
{
    std::mutex mutex;
    std::vector<Chunk> chunks;
    pool.parallelFor(count, grain, [&](std::size_t begin, std::size_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        chunks.push_back({begin, end});
    });
    std::sort(chunks.begin(), chunks.end(),
              [](const Chunk& a, const Chunk& b) { return a.begin < b.begin; });
    return chunks;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

TEST(WorkerPoolThread, EveryItemOnceInFixedChunks)
{
    struct Row {
        unsigned threads;
        std::size_t count, grain;
    };
    const Row rows[] = {
        {1, 0, 4},      {4, 0, 4},     // nothing to do
        {4, 1, 4},      {4, 7, 8},     // one chunk: the caller's
        {1, 1000, 16},                 // no workers
        {2, 8, 8},      {2, 9, 8},     // a last chunk of one item
        {3, 1000, 1},   {8, 12345, 100}, {8, 200000, 64},
        {4, 10, 0},                    // a grain of 0 counts as 1
    };
    for (const Row& row : rows) {
        WorkerPool pool(row.threads);
        std::vector<int> visits(row.count, 0);
        pool.parallelFor(row.count, row.grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++visits[i]; // each item is one chunk's alone, so no two threads meet here
        });
        EXPECT_EQ(std::count(visits.begin(), visits.end(), 1),
                  static_cast<std::ptrdiff_t>(row.count))
            << row.threads << " threads, " << row.count << " items, grain " << row.grain;

        // The chunks are the grain's, whatever the thread count.
        const std::size_t grain = std::max<std::size_t>(row.grain, 1);
        const std::vector<Chunk> chunks = chunksOf(pool, row.count, row.grain);
        ASSERT_EQ(chunks.size(), (row.count + grain - 1) / grain) << row.count;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].begin, k * grain);
            EXPECT_EQ(chunks[k].end, std::min((k + 1) * grain, row.count));
        }
    }
}

// Counts near the size type's end: chunk bounds must not wrap around.
TEST(WorkerPoolThread, HugeCountsGiveUnwrappedChunks)
{
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    WorkerPool pool(4);
    const std::size_t half = kMax / 2 + 1;
    const std::vector<Chunk> chunks = chunksOf(pool, kMax, half);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].begin, 0u);
    EXPECT_EQ(chunks[0].end, half);
    EXPECT_EQ(chunks[1].begin, half);
    EXPECT_EQ(chunks[1].end, kMax);

    const std::vector<Chunk> whole = chunksOf(pool, kMax, kMax);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].end, kMax);
}

// A loop of many chunks reaches the workers: the first chunk waits until another thread has
// run one, which only a pool that really hands chunks out gets past.
TEST(WorkerPoolThread, ChunksReachTheWorkers)
{
    WorkerPool pool(4);
    ASSERT_EQ(pool.threads(), 4u);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<bool> first{true};
    pool.parallelFor(64, 1, [&](std::size_t, std::size_t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        if (!first.exchange(false))
            return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (threads.size() > 1)
                    return;
            }
            if (std::chrono::steady_clock::now() > giveUp)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    EXPECT_GE(threads.size(), 2u);
    EXPECT_EQ(pool.loopsSpread(), 1u);
    // A single chunk never wakes a worker.
    pool.parallelFor(5, 8, [](std::size_t, std::size_t) {});
    EXPECT_EQ(pool.loopsSpread(), 1u);
}

// A body that starts a loop of its own, and two threads starting loops at once: each inner
// or second loop runs where it was started, and every item is still visited once.
TEST(WorkerPoolThread, NestedAndConcurrentLoopsFinish)
{
    WorkerPool pool(4);
    constexpr std::size_t kOuter = 40, kInner = 300;
    std::vector<int> visits(kOuter * kInner, 0);
    pool.parallelFor(kOuter, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t o = begin; o < end; ++o)
            pool.parallelFor(kInner, 7, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i)
                    ++visits[o * kInner + i];
            });
    });
    EXPECT_EQ(std::count(visits.begin(), visits.end(), 1),
              static_cast<std::ptrdiff_t>(visits.size()));

    constexpr std::size_t kItems = 50000;
    std::vector<int> left(kItems, 0), right(kItems, 0);
    const auto fill = [&pool](std::vector<int>& slots) {
        for (int round = 0; round < 20; ++round)
            pool.parallelFor(slots.size(), 256, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i)
                    ++slots[i];
            });
    };
    std::thread other([&] { fill(right); });
    fill(left);
    other.join();
    EXPECT_EQ(std::count(left.begin(), left.end(), 20), static_cast<std::ptrdiff_t>(kItems));
    EXPECT_EQ(std::count(right.begin(), right.end(), 20), static_cast<std::ptrdiff_t>(kItems));
}

// Idle workers sleep: a pool of 8 left alone for 300 ms costs next to no CPU (spinning
// workers would cost 7 x 300 ms). A behaviour, not a speed: the bound is far from both.
TEST(WorkerPoolThread, IdleWorkersSleep)
{
    WorkerPool pool(8);
    std::vector<int> slots(100000, 0);
    pool.parallelFor(slots.size(), 100, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            slots[i] = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past every spin
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(processCpuSeconds() - before, 0.1);
}

// Workers start with the pool and are joined with it, whether it ran loops or not; nothing
// hangs or throws, even for a pool destroyed right after it was made or after a loop.
TEST(WorkerPoolThread, WorkersStartAndEndWithThePool)
{
    const std::size_t alone = processThreads();
    {
        WorkerPool pool(6);
        EXPECT_EQ(pool.threads(), 6u);
        EXPECT_EQ(processThreadsSettlingAt(alone + 5), alone + 5);
    }
    EXPECT_EQ(processThreadsSettlingAt(alone), alone);
    for (unsigned threads : {0u, 1u, 2u, 8u, 16u}) {
        for (int round = 0; round < 20; ++round) {
            WorkerPool pool(threads);
            EXPECT_EQ(pool.threads(), std::max(threads, 1u));
            if (round % 2)
                pool.parallelFor(1000, 10, [](std::size_t, std::size_t) {});
        }
    }
    EXPECT_EQ(processThreadsSettlingAt(alone), alone);
}

TEST(WorkerPoolThread, ZeroChoosesFromTheHardware)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    const unsigned chosen = nx::resolveThreadCount(0);
    EXPECT_GE(chosen, 1u);
    EXPECT_LE(chosen, 8u);
    if (hardware >= 2) {
        EXPECT_EQ(chosen, std::min(hardware - 1, 8u));
    }
    for (unsigned asked : {1u, 3u, 8u, 64u})
        EXPECT_EQ(nx::resolveThreadCount(asked), asked);
}
