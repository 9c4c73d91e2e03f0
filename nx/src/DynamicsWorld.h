// Bullet's discrete world as this SDK steps it: the SDK's own dynamics and sleep only after
// a calm second at rest.
#pragma once

#include "nx/src/WorkerPool.h"
#include "nx/src/ContactSolver.h"
#include "nx/src/Islands.h"

#include <btBulletDynamicsCommon.h>

#include <vector>

namespace nx {

class StageClock;

/// A btDiscreteDynamicsWorld with these changes, used by the SDK's scenes and by the
/// raw-Bullet baseline alike. The SDK's scenes step it with subStep and their own dynamics
/// (useOwnDynamics): Bullet's dispatcher runs the SDK's box contacts, whose points reach as
/// far ahead as a fast body may move within the step, and ContactSolver moves the bodies,
/// keeping the points still apart as speculative contacts: no separate sweeps. Stepped by
/// stepSimulation, as the baseline is, it stays Bullet's world (Bullet's own sweeps
/// included) with these changes:
/// - A body sleeps only at rest (see updateActivationState).
/// - Integration does not sweep fast bodies again to clamp their motion (see
///   integrateTransforms).
/// - The solver runs as many iterations as the awake bodies ask for (the largest count among
///   them, see tuning::setSolverIterations); with none asking, the world's own setting.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    /// A crate slower than its sleep thresholds for this long is at rest. Bullet's 2 s keeps
    /// a pile awake through the long tail of crates that slide slowly to a stop: with this
    /// the demo's pile sleeps seconds sooner (cratefall_bench's asleep_cratefall_s measures
    /// when), with no crate stopped while it still visibly moves (8 units/s is a fifth of a
    /// crate a second).
    static constexpr btScalar kCalmSeconds = 1;
    /// A body faster over the late span of its calm period than over the early one by this
    /// share of its sleep thresholds is being set moving (sliding down a slope, tipping off
    /// an edge), not coming to rest: its calm period starts again. A crate on a 17 degree
    /// slope gains 0.27 units/s from span to span; this is 0.08.
    static constexpr btScalar kSpeedingUpShare = 1.0f / 100;
    /// ... and only when it moves faster than this share of its thresholds over the late span
    /// (0.32 units/s, 0.04 rad/s). The crates of a tall stack sway by a few tenths of a unit a
    /// second at the solver's iteration count, more from span to span than the share above:
    /// without this floor they never all sleep at once and the stack creeps apart. A crate on
    /// a 17 degree slope moves at 0.43 units/s over the late span of its first calm period.
    static constexpr btScalar kMovingShare = 1.0f / 25;
    /// A body turning this many times faster over the late span than over the early one,
    /// and faster than kTippingShare of its angular threshold, is tipping (a crate let go
    /// near its balance on an edge turns ever faster, about twice as fast from span to span),
    /// even while it turns too slowly for the share above.
    static constexpr btScalar kTippingGrowth = 1.25f;
    static constexpr btScalar kTippingShare = 1.0f / 200;

    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

    /// Advances the world by one sub-step of `timeStep` seconds, stage by stage, each timed
    /// into `clock`; the internal tick callback runs as the push-out stage. Bit for bit what
    /// stepSimulation(timeStep, 0, timeStep) does, with the order of the step written here.
    void subStep(btScalar timeStep, StageClock& clock);
    /// With `own`, subStep solves, integrates and sleeps the bodies with the SDK's own
    /// ContactSolver instead of Bullet's solver and integration, and groups them for sleep
    /// with the SDK's own Islands instead of Bullet's island manager; Bullet keeps the
    /// collision detection. stepSimulation stays Bullet's either way.
    void useOwnDynamics(bool own) { ownDynamics_ = own; }
    /// The solver sub-steps `body` was solved with in the last sub-step of the SDK's own
    /// dynamics; 0 when it was not solved there.
    int solverSubStepsOf(const btRigidBody& body) const { return solver_.subStepsOf(body); }

    /// Spreads the stages that treat each body alone (velocities, integration, sleep), the
    /// narrowphase's contacts and the solver's colours over the pool's threads; null, the
    /// default, keeps them on the stepping thread. The poses are the same bit for bit
    /// either way.
    void setWorkerPool(WorkerPool* pool)
    {
        pool_ = pool;
        solver_.setWorkerPool(pool);
    }

    /// Bodies per chunk of a stage spread over the pool: a chunk of the cheapest per-body
    /// stage (about 50 ns a body) then takes about 25 us, well above a worker's wake-up.
    static constexpr int kBodiesPerChunk = 512;
    /// Fewer awake bodies than this keep the per-body stages on the stepping thread. Measured
    /// (cratefall_bench, 4 threads): at 3000 falling crates spreading them cost more than it
    /// saved (velocities 0.15 ms on one thread, 0.25 spread: the bodies' data moves between
    /// the cores' caches), at 10000 integration and sleep took half the time.
    static constexpr int kSpreadFromAwake = 4096;

    /// Calls body(begin, end) over the chunks of m_nonStaticRigidBodies' indices, spread
    /// over the pool while enough bodies were awake after the last sleep stage, on this
    /// thread otherwise. `body` may change only the bodies in its range.
    template <class Body>
    void forEachBodyRange(const Body& body)
    {
        const std::size_t count = static_cast<std::size_t>(m_nonStaticRigidBodies.size());
        if (!pool_ ||
            static_cast<std::size_t>(awakeAfterSleep_) < pool_->scaled(kSpreadFromAwake)) {
            if (count > 0)
                body(std::size_t(0), count);
            return;
        }
        pool_->parallelFor(count, bodiesPerChunk(), body);
    }
    /// Bodies awake after the last sub-step's sleep stage (INT_MAX before the first).
    int awakeAfterSleep() const { return awakeAfterSleep_; }
    /// The chunk size forEachBodyRange spreads with.
    std::size_t bodiesPerChunk() const
    {
        return pool_ ? pool_->scaled(kBodiesPerChunk) : std::size_t(kBodiesPerChunk);
    }

protected:
    /// Bullet's damping and pose prediction, spread over the pool.
    void predictUnconstraintMotion(btScalar timeStep) override;
    void createPredictiveContacts(btScalar timeStep) override;
    void updateActivationState(btScalar timeStep) override;
    void integrateTransforms(btScalar timeStep) override;
    void solveConstraints(btContactSolverInfo& solverInfo) override;

private:
    /// Whether any object of the world is awake.
    bool anyAwake() const;
    /// A body's current calm period: where it was at the start of each of the two spans
    /// compared, and when.
    struct Calm {
        const btRigidBody* body = nullptr;
        btTransform pose[2] = {btTransform::getIdentity(), btTransform::getIdentity()};
        btScalar at[2] = {0, 0};
        int marks = 0;
        btScalar elapsed = 0;

        void start(const btRigidBody* of);
        /// Whether the body, now at `now` at the period's end, moved faster over its last
        /// span than over its earlier one.
        bool speedingUp(const btTransform& now, btScalar linearLimit, btScalar angularLimit) const;
    };
    /// The sleep stage for one body, whose calm period is `calm`.
    void updateBodyActivation(btRigidBody* body, Calm& calm, btScalar timeStep);

    // Parallel to m_nonStaticRigidBodies; an entry whose body is another starts afresh.
    btAlignedObjectArray<Calm> calm_;

    WorkerPool* pool_ = nullptr;
    // Bodies awake after the last sleep stage: whether spreading the next stages pays. Before
    // the first one, as many as there are (INT_MAX: not yet counted).
    int awakeAfterSleep_ = 0x7fffffff;
    // Awake bodies per chunk of the sleep stage, summed after it.
    std::vector<int> awakeInChunk_;
    // The narrowphase's pairs left to the stepping thread (dispatchPairs).
    std::vector<unsigned char> leftOverPairs_;
    bool ownDynamics_ = false;
    ContactSolver solver_;
    Islands islands_;
};

} // namespace nx
