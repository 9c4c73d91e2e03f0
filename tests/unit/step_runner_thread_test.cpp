// The step runner alone, with a stand-in for the world's step: who runs a posted step, that
// each runs once with its plan, and what waiting returns while the worker has it.
#include "nx/src/StepRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using nx::StepRunner;
using nx::SubSteps;

namespace {

// Records every run; a closed gate holds a run until it is opened.
class Recorder {
public:
    explicit Recorder(bool gated = false) : open_(!gated) {}

    void run(SubSteps plan)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        plans_.push_back(plan);
        threads_.push_back(std::this_thread::get_id());
        started_.notify_all();
        opened_.wait(lock, [this] { return open_; });
    }
    void waitUntilStarted()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [this] { return !plans_.empty(); });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::vector<SubSteps> plans()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return plans_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable opened_;
    bool open_;
    std::vector<SubSteps> plans_;
    std::vector<std::thread::id> threads_;
};

} // namespace

TEST(StepRunnerThreadTest, EveryPostedStepRunsOnceWithItsPlanWhoeverTakesIt)
{
    for (const bool ownThread : {false, true}) {
        SCOPED_TRACE(ownThread ? "worker" : "no worker");
        Recorder recorder;
        StepRunner runner([&](SubSteps plan) { recorder.run(plan); }, ownThread);
        constexpr int kSteps = 500;
        for (int i = 0; i < kSteps; ++i) {
            runner.post({1 + i % 8, 0.5f * static_cast<float>(i)});
            // Half the time the caller comes at once (and may take the step itself), half
            // after the worker had a chance to.
            if (i % 2)
                std::this_thread::yield();
            ASSERT_TRUE(runner.finish(true));
            ASSERT_TRUE(runner.done());
        }
        const std::vector<SubSteps> plans = recorder.plans();
        ASSERT_EQ(plans.size(), static_cast<std::size_t>(kSteps));
        for (int i = 0; i < kSteps; ++i) {
            EXPECT_EQ(plans[i].count, 1 + i % 8);
            EXPECT_EQ(plans[i].length, 0.5f * static_cast<float>(i));
        }
        if (!ownThread) {
            for (std::thread::id id : recorder.threads())
                EXPECT_EQ(id, std::this_thread::get_id());
        }
    }
}

TEST(StepRunnerThreadTest, WaitingWithoutBlockReturnsFalseUntilTheWorkerIsDone)
{
    Recorder recorder(true);
    StepRunner runner([&](SubSteps plan) { recorder.run(plan); }, true);
    runner.post({1, 1});
    recorder.waitUntilStarted();
    EXPECT_NE(recorder.threads().front(), std::this_thread::get_id());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(runner.finish(false)) << "the worker still has the step";
    EXPECT_FALSE(runner.done());
    recorder.open();
    EXPECT_TRUE(runner.finish(true));
    EXPECT_TRUE(runner.done());
    EXPECT_EQ(recorder.plans().size(), 1u);
}

TEST(StepRunnerThreadTest, StoppingFinishesThePostedStepFirst)
{
    Recorder recorder;
    StepRunner runner([&](SubSteps plan) { recorder.run(plan); }, true);
    runner.post({3, 1});
    runner.stop();
    EXPECT_TRUE(runner.done());
    EXPECT_EQ(recorder.plans().size(), 1u);
    runner.stop(); // a second stop, and the destructor's, find nothing left to do
}

// A second thread waiting for a step that the first thread took itself is woken when the
// step ends (it used to sleep for ever: a step run by a caller was marked done silently).
TEST(StepRunnerThreadTest, ASecondWaiterIsWokenWhenACallerRanTheStep)
{
    bool callerRanOne = false;
    // The worker may take the step before the caller does; try until the caller has.
    for (int attempt = 0; attempt < 200 && !callerRanOne; ++attempt) {
        Recorder recorder(true);
        StepRunner runner([&](SubSteps plan) { recorder.run(plan); }, true);
        // Posted and fetched on one thread at once, so the worker has little time to take it.
        std::thread taker([&] {
            runner.post({1, 1});
            runner.finish(true);
        });
        recorder.waitUntilStarted();
        const bool onTaker = recorder.threads().front() == taker.get_id();
        std::promise<bool> woken;
        std::future<bool> wokenResult = woken.get_future();
        std::thread waiter([&] { woken.set_value(runner.finish(true)); });
        // Let the waiter fall asleep on the running step before it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        recorder.open();
        const bool returned =
            wokenResult.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the waiter still sleeps after the step ended";
        if (!returned) {
            // Frees the waiter: a step the worker ends wakes everyone.
            runner.post({1, 1});
            while (!runner.done())
                std::this_thread::yield();
        }
        taker.join();
        waiter.join();
        if (returned) {
            EXPECT_TRUE(wokenResult.get());
        }
        callerRanOne = onTaker;
    }
    EXPECT_TRUE(callerRanOne) << "the worker took every step; the case went untested";
}

// One thread posts and fetches while another waits for and looks at the same steps, the
// way a raycast from a second thread does; under TSan this also checks the hand-off's races.
TEST(StepRunnerThreadTest, TwoThreadsPostingAndWaitingNeverDeadlock)
{
    for (const bool ownThread : {false, true}) {
        SCOPED_TRACE(ownThread ? "worker" : "no worker");
        std::atomic<int> runs{0};
        StepRunner runner([&](SubSteps) { runs.fetch_add(1, std::memory_order_relaxed); },
                          ownThread);
        constexpr int kSteps = 2000;
        std::atomic<bool> stepping{true};
        std::thread other([&] {
            while (stepping.load(std::memory_order_acquire)) {
                runner.finish(true);
                runner.finish(false);
                (void)runner.done();
            }
        });
        for (int i = 0; i < kSteps; ++i) {
            runner.post({1, 1});
            if (i % 3 == 0)
                std::this_thread::yield();
            ASSERT_TRUE(runner.finish(true));
        }
        stepping.store(false, std::memory_order_release);
        other.join();
        EXPECT_EQ(runs.load(), kSteps);
    }
}
