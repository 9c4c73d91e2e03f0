// The scene's worker threads: a loop over items is cut into fixed chunks that the calling
// thread and the workers share out. The hand-off lives here alone; the stages only say what
// one chunk does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nx {

/// How many threads a scene steps on for a descriptor's thread count: the count itself, or
/// for 0 the hardware's threads less one (left to the program's own thread), at most 8 and at
/// least 1.
unsigned resolveThreadCount(unsigned asked);

class WorkerPool {
public:
    /// A pool stepping on `threads` threads in all, the calling one included: it starts
    /// threads - 1 workers (none for 0 or 1). Workers the system refuses are left out, so
    /// threads() may come out lower.
    explicit WorkerPool(unsigned threads);
    /// Ends and joins the workers. No loop may be running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The threads a loop can run on, the calling one included.
    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    /// Calls body(begin, end) once for every chunk [k * grain, min((k + 1) * grain, count))
    /// of [0, count) and returns when all are done. Which thread runs a chunk is left open,
    /// so a body writes only its own items' slots, and anything summed over the items is
    /// summed per chunk and then over the chunks in order. A single chunk, a pool without
    /// workers, a loop started from inside a loop, and a loop while another thread runs one
    /// on this pool all run on the calling thread, chunk after chunk. The body must not throw:
    /// a throw ends the program (std::terminate) rather than leave workers on a dead loop.
    template <class Body>
    void parallelFor(std::size_t count, std::size_t grain, const Body& body) noexcept
    {
        if (grain == 0)
            grain = 1;
        run(count, grain, &callBody<Body>, &body);
    }

    /// Sizes that a stage measured for its work (a chunk's items, the least work worth
    /// spreading) as this pool takes them: divided by the divisor, at least 1.
    std::size_t scaled(std::size_t size) const
    {
        const std::size_t divided = size / sizeDivisor_;
        return divided > 0 ? divided : 1;
    }
    /// For tests: divides the stages' sizes by `divisor` (at least 1; 1 by default), so that
    /// a small scene's stages are spread as a large one's are. Only while no loop runs.
    void setSizeDivisor(std::size_t divisor) { sizeDivisor_ = divisor > 0 ? divisor : 1; }

    /// Loops this pool spread over its workers so far (for tests and figures).
    std::uint64_t loopsSpread() const { return loopsSpread_.load(std::memory_order_relaxed); }

private:
    using ChunkFunction = void (*)(const void* body, std::size_t begin, std::size_t end);

    template <class Body>
    static void callBody(const void* body, std::size_t begin, std::size_t end)
    {
        (*static_cast<const Body*>(body))(begin, end);
    }

    /// One spread loop. Lives on the caller's stack while the loop runs.
    struct Loop {
        ChunkFunction function;
        const void* body;
        std::size_t count;
        std::size_t grain;
        std::size_t chunks;
        std::atomic<std::size_t> nextChunk{0};
    };

    void run(std::size_t count, std::size_t grain, ChunkFunction function,
             const void* body) noexcept;
    static void runChunks(Loop& loop);
    void workerMain();

    std::vector<std::thread> workers_;
    std::size_t sizeDivisor_ = 1;
    // Taken by the thread that spreads a loop; another thread finding it taken runs inline.
    std::mutex spreading_;
    // Guards loop_, quit_ and the wake-up; loop_ is null between loops, so a worker that wakes
    // late finds nothing to join.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allLeft_;
    Loop* loop_ = nullptr;
    bool quit_ = false;
    // Counts posted loops: a worker joins each at most once. Changed under mutex_, read
    // without it while a worker spins.
    std::atomic<std::uint64_t> generation_{0};
    // Workers inside the current loop; the caller waits for none before its loop's stack goes.
    std::atomic<int> joined_{0};
    std::atomic<std::uint64_t> loopsSpread_{0};
};

} // namespace nx
