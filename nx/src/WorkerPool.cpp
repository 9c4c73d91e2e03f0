#include "nx/src/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace nx {
namespace {

// Set while this thread runs chunks of a loop: a loop started from inside one runs inline,
// instead of waiting for workers that may all be waiting for it.
thread_local bool tlsInLoop = false;

// Tells the core a spin-wait is going on (cheaper for a sibling hyper-thread).
inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `done()` or for `limit`, whichever comes first; true if done. The stages of a
// sub-step follow each other within tens of microseconds, where a sleep's wake-up costs as
// much again; past that the thread sleeps, so an idle pool burns nothing.
template <class Done>
bool spinFor(std::chrono::microseconds limit, const Done& done)
{
    constexpr int kChecksPerClockRead = 64;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        for (int i = 0; i < kChecksPerClockRead; ++i) {
            if (done())
                return true;
            relaxCpu();
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

constexpr std::chrono::microseconds kWorkerSpin(30);
constexpr std::chrono::microseconds kCallerSpin(200);

} // namespace

unsigned resolveThreadCount(unsigned asked)
{
    if (asked != 0)
        return asked;
    constexpr unsigned kMostChosen = 8;
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware > 1 ? hardware - 1 : 1u, 1u, kMostChosen);
}

WorkerPool::WorkerPool(unsigned threads)
{
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { workerMain(); });
        } catch (const std::system_error&) {
            // Out of threads: the loops run on fewer, with the same results.
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void WorkerPool::runChunks(Loop& loop)
{
    for (;;) {
        const std::size_t chunk = loop.nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= loop.chunks)
            return;
        const std::size_t begin = chunk * loop.grain;
        loop.function(loop.body, begin, begin + std::min(loop.grain, loop.count - begin));
    }
}

void WorkerPool::run(std::size_t count, std::size_t grain, ChunkFunction function,
                     const void* body) noexcept
{
    if (count == 0)
        return;
    Loop loop{function, body, count, grain, (count - 1) / grain + 1};
    std::unique_lock<std::mutex> spreading(spreading_, std::defer_lock);
    if (loop.chunks == 1 || workers_.empty() || tlsInLoop || !spreading.try_lock()) {
        const bool outer = !tlsInLoop;
        tlsInLoop = true;
        runChunks(loop);
        tlsInLoop = !outer;
        return;
    }
    loopsSpread_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = &loop;
        generation_.fetch_add(1, std::memory_order_release);
    }
    // No more workers than chunks the caller leaves them.
    const std::size_t helpers = std::min(workers_.size(), loop.chunks - 1);
    if (helpers == workers_.size())
        wake_.notify_all();
    else
        for (std::size_t i = 0; i < helpers; ++i)
            wake_.notify_one();
    tlsInLoop = true;
    runChunks(loop);
    tlsInLoop = false;
    // Every chunk is taken; no worker may join from now on, and those in it finish theirs.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = nullptr;
    }
    const auto noneJoined = [this] { return joined_.load(std::memory_order_acquire) == 0; };
    if (!spinFor(kCallerSpin, noneJoined)) {
        std::unique_lock<std::mutex> lock(mutex_);
        allLeft_.wait(lock, noneJoined);
    }
}

void WorkerPool::workerMain()
{
    tlsInLoop = true;
    std::uint64_t seen = 0;
    for (;;) {
        spinFor(kWorkerSpin, [&] {
            return generation_.load(std::memory_order_acquire) != seen;
        });
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] {
            return quit_ || generation_.load(std::memory_order_relaxed) != seen;
        });
        if (quit_)
            return;
        seen = generation_.load(std::memory_order_relaxed);
        Loop* loop = loop_;
        // The loop ended before this worker woke: nothing to join.
        if (!loop)
            continue;
        joined_.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        runChunks(*loop);
        lock.lock();
        // Release: the chunks' writes reach the caller with the count.
        if (joined_.fetch_sub(1, std::memory_order_release) == 1)
            allLeft_.notify_one();
    }
}

} // namespace nx
