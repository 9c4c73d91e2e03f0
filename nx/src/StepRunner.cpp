#include "nx/src/StepRunner.h"

#include <chrono>
#include <utility>

namespace nx {
namespace {

// Tells the core a spin-wait is going on (cheaper for a sibling hyper-thread).
inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

StepRunner::StepRunner(std::function<void(SubSteps)> run, bool ownThread) : run_(std::move(run))
{
    if (ownThread)
        worker_ = std::thread([this] { workerLoop(); });
}

StepRunner::~StepRunner() { stop(); }

void StepRunner::stop()
{
    if (!worker_.joinable())
        return;
    finish(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void StepRunner::post(SubSteps plan)
{
    spunForStep_.store(false, std::memory_order_relaxed);
    if (!worker_.joinable()) {
        run_(plan);
        return;
    }
    {
        // Under the mutex, so the worker cannot miss the post between its check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = plan;
        step_.store(kStepPosted, std::memory_order_release);
    }
    wake_.notify_one();
}

bool StepRunner::finish(bool block) { return runIfPosted() || waitForWorker(block); }

bool StepRunner::runIfPosted()
{
    int state = step_.load(std::memory_order_acquire);
    if (state == kStepDone)
        return true;
    // Not taken yet: running it here beats waking the worker and then waiting for it, and
    // the worker, once awake, finds nothing left.
    if (state == kStepPosted &&
        step_.compare_exchange_strong(state, kStepOnCaller, std::memory_order_acquire)) {
        run_(requested_);
        markDone();
        return true;
    }
    return false;
}

bool StepRunner::waitForWorker(bool block)
{
    const auto isDone = [this] { return done(); };
    // A step about to end is caught by a short spin, without the sleep's wake-up latency
    // (tens of microseconds here); once per step, so a long step is slept through.
    constexpr auto kSpin = std::chrono::microseconds(50);
    constexpr int kChecksPerClockRead = 64;
    if (!spunForStep_.exchange(true, std::memory_order_relaxed)) {
        const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
        do {
            for (int i = 0; i < kChecksPerClockRead; ++i) {
                if (isDone())
                    return true;
                relaxCpu();
            }
        } while (std::chrono::steady_clock::now() < spinEnd);
    }
    // Long enough to cost next to nothing in wake-ups, short enough that a caller polling
    // between other work is not held up.
    constexpr auto kPollWait = std::chrono::milliseconds(1);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!block)
        return done_.wait_for(lock, kPollWait, isDone);
    done_.wait(lock, isDone);
    return true;
}

void StepRunner::workerLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] {
                return quit_ || step_.load(std::memory_order_relaxed) == kStepPosted;
            });
            if (quit_)
                return;
        }
        // A caller that came for the results first has taken the step: nothing is left.
        int posted = kStepPosted;
        if (!step_.compare_exchange_strong(posted, kStepOnWorker, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            continue;
        run_(requested_);
        markDone();
    }
}

void StepRunner::markDone()
{
    {
        // Under the mutex, so a waiter cannot miss it between its check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        step_.store(kStepDone, std::memory_order_release);
    }
    // Every waiter, whoever ran the step: another thread may be asleep on a step that a
    // caller took while it waited.
    done_.notify_all();
}

} // namespace nx
