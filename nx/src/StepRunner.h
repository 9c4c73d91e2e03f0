// The step runner: hands a posted step to a worker thread, or to the caller that comes for
// its results first, and waits for it.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace nx {

/// How far one simulate call advances: `count` sub-steps of `length` seconds.
struct SubSteps {
    int count = 0;
    btScalar length = 0;
};

class StepRunner {
public:
    /// `run` advances the world by a plan; it is called on whichever thread takes the step.
    /// With `ownThread` a worker thread is started to take posted steps.
    StepRunner(std::function<void(SubSteps)> run, bool ownThread);
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    /// Caller thread: starts the step. Without a worker it runs here and is done on return.
    void post(SubSteps plan);
    /// Any thread: whether the posted step is done, running it here if no thread has taken
    /// it; waits for whoever runs it until it is done (`block`) or a short while. Several
    /// threads may wait at once: every one is woken when the step ends.
    bool finish(bool block);
    /// Any thread: runs the posted step here if no thread has taken it; whether the step is
    /// done on return (false: the worker has it).
    bool runIfPosted();
    /// Any thread: waits for the worker to end the step, until it has (`block`) or a short
    /// while, never running it here; whether it is done.
    bool waitForWorker(bool block);
    /// Whether the posted step is done, without taking or waiting for it.
    bool done() const { return step_.load(std::memory_order_acquire) == kStepDone; }
    /// Finishes a posted step and ends the worker; the scene calls it before it tears down
    /// what the step uses. Idempotent.
    void stop();

private:
    /// Who has the posted step: post() posts it, then whichever thread comes first takes
    /// it (the worker, or a caller that wants the results), and the one that ran it marks
    /// it done. Stored with release and read with acquire, so the world's state passes
    /// between the threads with it.
    enum StepState : int { kStepDone, kStepPosted, kStepOnWorker, kStepOnCaller };

    /// Marks the step done and wakes every thread waiting for it.
    void markDone();
    void workerLoop();

    std::function<void(SubSteps)> run_;
    // Whether a waiter already spun for the posted step; atomic, as several threads may wait.
    std::atomic<bool> spunForStep_{false};
    // The hand-off. The worker sleeps on wake_ while no step is posted; a caller sleeps on
    // done_ while the worker runs one.
    std::atomic<int> step_{kStepDone};
    SubSteps requested_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace nx
