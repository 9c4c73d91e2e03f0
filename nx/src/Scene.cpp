#include "nx/src/Scene.h"

#include "nx/src/Actor.h"
#include "nx/src/Assert.h"
#include "nx/src/Broadphase.h"
#include "nx/src/BulletTuning.h"
#include "nx/src/Collision.h"
#include "nx/src/DynamicsWorld.h"
#include "nx/src/Limits.h"
#include "nx/src/Sdk.h"
#include "nx/src/Step.h"

#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace nx {

SceneImpl::SceneImpl(PhysicsSdkImpl& sdk, const NxSceneDesc& desc)
    : sdk_(sdk), gravity_(desc.gravity), maxTimestep_(desc.maxTimestep), maxIter_(desc.maxIter),
      timeStepMethod_(desc.timeStepMethod), flags_(desc.flags), material_(*this),
      pushOut_(actors_), pool_(resolveThreadCount(desc.threadCount)),
      runner_([this](SubSteps plan) { runSubSteps(plan); },
              (flags_ & NX_SF_SIMULATE_SEPARATE_THREAD) != 0)
{
    installBulletCallbacks();
    collisionConfig_ = std::make_unique<CollisionConfiguration>();
    dispatcher_ = std::make_unique<btCollisionDispatcher>(collisionConfig_.get());
    btGImpactCollisionAlgorithm::registerAlgorithm(dispatcher_.get());
    pairCache_ = std::make_unique<IndexedPairCache>();
    broadphase_ = std::make_unique<GridBroadphase>(pairCache_.get());
    solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
    world_ = std::make_unique<DynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                solver_.get(), collisionConfig_.get());
    world_->setGravity(toBullet(gravity_));
    world_->setInternalTickCallback(afterSubStep, this);
    world_->setWorkerPool(&pool_);
    tuning::configureWorld(*world_);
    world_->useOwnDynamics(tuning::kOwnDynamics);
}

SceneImpl::~SceneImpl()
{
    runner_.stop();
    actorViews_.clear();
    actors_.clear();
}

NxPhysicsSDK& SceneImpl::getPhysicsSDK() const { return sdk_; }

NxMaterial* SceneImpl::getMaterialFromIndex(NxU16 index)
{
    return index == 0 ? &material_ : nullptr;
}

NxActor* SceneImpl::createActor(const NxActorDesc& desc)
{
    if (!desc.isValid())
        return nullptr;
    SceneLock lock = lockCalls();
    waitIdle(lock);
    std::unique_ptr<ActorImpl> actor = ActorImpl::create(*this, desc);
    // A body Bullet would drop from the simulation is refused (and removed again).
    if (!actor || (actor->body() && !withinBodyBounds(*actor->body())))
        return nullptr;
    actor->viewSlot = actorViews_.size();
    actor->ownerSlot = actors_.size();
    actorOf_.emplace(actor.get(), actor.get());
    actorViews_.push_back(actor.get());
    actors_.push_back(std::move(actor));
    ActorImpl& added = *actors_.back();
    if (added.isDynamic()) {
        // Room for every body, so the stepping thread never allocates; doubled, so that
        // adding many actors does not copy the lists each time.
        if (moved_.capacity() < actors_.size()) {
            moved_.reserve(2 * actors_.size());
            awake_.reserve(2 * actors_.size());
        }
        // A body that starts asleep still has its velocities cleared by its first step.
        markMoved(added);
    }
    if (!added.staticMeshes().empty())
        rebuildPushOutMeshes();
    return actorViews_.back();
}

void SceneImpl::releaseActor(NxActor& actor)
{
    SceneLock lock = lockCalls();
    // Looked up by address, never dereferenced: an actor released twice is not found.
    auto found = actorOf_.find(&actor);
    if (found == actorOf_.end())
        return;
    waitIdle(lock);
    // Another thread may have released it while the lock was let go.
    found = actorOf_.find(&actor);
    if (found == actorOf_.end())
        return;
    ActorImpl* released = found->second;
    actorOf_.erase(found);
    const bool hadMeshes = !released->staticMeshes().empty();
    if (released->markedMoved && moved_[released->movedSlot] == released)
        moved_[released->movedSlot] = nullptr;
    if (released->awakeSlot < awake_.size() && awake_[released->awakeSlot] == released)
        awake_[released->awakeSlot] = nullptr;
    // What rested on the actor must fall, not sleep on in mid-air.
    released->wakeTouching();
    actorViews_[released->viewSlot] = nullptr;
    ++releasedViews_;
    const std::size_t slot = released->ownerSlot;
    std::swap(actors_[slot], actors_.back());
    actors_[slot]->ownerSlot = slot;
    actors_.pop_back();
    if (hadMeshes)
        rebuildPushOutMeshes();
}

NxActor** SceneImpl::getActors()
{
    const SceneLock lock = lockCalls();
    if (releasedViews_ > 0) {
        actorViews_.erase(std::remove(actorViews_.begin(), actorViews_.end(), nullptr),
                          actorViews_.end());
        for (std::size_t i = 0; i < actorViews_.size(); ++i)
            static_cast<ActorImpl*>(actorViews_[i])->viewSlot = i;
        releasedViews_ = 0;
    }
    return actorViews_.data();
}

void SceneImpl::applyMaterial()
{
    for (const auto& actor : actors_)
        actor->applyMaterial(material_.friction(), material_.restitution());
}

void SceneImpl::simulate(NxReal elapsedTime)
{
    const SceneLock lock = lockCalls();
    if (pending_)
        return;
    pending_ = true;
    const SubSteps plan = planSubSteps(elapsedTime);
    advancing_ = plan.count > 0;
    // A frame shorter than a sub-step moves nothing: its results are in place already, and
    // waking the worker for it would only cost the hand-off.
    if (!advancing_)
        return;
    // Nor does a world whose bodies all slept after the last step: its step takes tens of
    // microseconds, about what waking the worker costs on a second core, so it runs here and
    // a resting pile keeps one core's worth of CPU. Its results still wait for the fetch.
    if (world_->awakeAfterSleep() == 0) {
        runSubSteps(plan);
        return;
    }
    runner_.post(plan);
}

// Without `block` this may still wait a little: when the worker runs the step it sleeps
// until the step ends, but at most kPollWait, and returns false only while the worker is
// still at it. A caller that polls in a tight loop thus sleeps instead of burning a second
// core, and one that polls between other work gets control back promptly.
bool SceneImpl::fetchResults(NxSimulationStatus, bool block, NxU32* errorState)
{
    if (errorState)
        *errorState = 0;
    SceneLock lock = lockCalls();
    if (!settle(lock, block))
        return false;
    // Nothing pending (perhaps fetched by another thread while the lock was let go): the
    // last step's results are already in place.
    if (!pending_)
        return true;
    pending_ = false;
    fetchedProfile_ = advancing_ ? steppingProfile_ : NxStepProfile();
    if (advancing_) {
        StageClock clock(fetchedProfile_);
        publishMoved();
        clock.end(NX_STAGE_PUBLISH);
    }
    return true;
}

bool SceneImpl::checkResults(NxSimulationStatus, bool block)
{
    SceneLock lock = lockCalls();
    if (!pending_)
        return true;
    // Without block this only looks: a posted step stays the worker's to take.
    if (!block)
        return runner_.done();
    return settle(lock, true);
}

void SceneImpl::waitIdle()
{
    SceneLock lock = lockCalls();
    waitIdle(lock);
}

bool SceneImpl::settle(SceneLock& lock, bool block)
{
    // Each turn sees the step of that moment: another thread may fetch and simulate again
    // while the lock is let go.
    while (pending_ && !runner_.runIfPosted()) {
        lock.unlock();
        const bool ended = runner_.waitForWorker(block);
        lock.lock();
        // Only without block: the worker is still at it, unless another thread fetched.
        if (!ended)
            return !pending_ || runner_.done();
    }
    return true;
}

void SceneImpl::markMoved(ActorImpl& actor)
{
    if (actor.markedMoved)
        return;
    actor.markedMoved = true;
    actor.movedSlot = moved_.size();
    moved_.push_back(&actor);
}

void SceneImpl::publishMoved()
{
    // A body published awake that fell asleep before it moved in this step has changed
    // state all the same (asleep, velocities cleared).
    // A released actor leaves a null in these lists.
    for (ActorImpl* actor : awake_)
        if (actor)
            markMoved(*actor);
    awake_.clear();
    // Each actor's copy is its own, so it is spread over the pool when there are enough.
    const auto publish = [this](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            if (ActorImpl* actor = moved_[i])
                actor->publishState();
    };
    if (moved_.size() >= pool_.scaled(DynamicsWorld::kSpreadFromAwake))
        pool_.parallelFor(moved_.size(), pool_.scaled(DynamicsWorld::kBodiesPerChunk), publish);
    else
        publish(0, moved_.size());
    for (ActorImpl* actor : moved_) {
        if (!actor)
            continue;
        actor->markedMoved = false;
        if (!actor->sleeping()) {
            actor->awakeSlot = awake_.size();
            awake_.push_back(actor);
        }
    }
    moved_.clear();
}

SubSteps SceneImpl::planSubSteps(double elapsedTime)
{
    SubSteps plan;
    if (!std::isfinite(elapsedTime) || elapsedTime <= 0)
        return plan;
    // More than maxIter sub-steps' worth is dropped anyway; bounded first, so a huge elapsed
    // time leaves no rounding garbage in the carried remainder.
    elapsedTime = std::min(elapsedTime, (double(maxIter_) + 1) * maxTimestep_);
    if (timeStepMethod_ == NX_TIMESTEP_VARIABLE) {
        plan.count = 1;
        plan.length = static_cast<btScalar>(std::min(elapsedTime, maxTimestep_));
        return plan;
    }
    // Float frame times sit a hair off the sub-step (3 x float(1/60) > float(1/20)); a
    // tolerance of 1e-5 sub-steps keeps such frames whole.
    constexpr double kWholeStepTolerance = 1e-5;
    accumulatedTime_ += elapsedTime;
    const double steps = std::floor(accumulatedTime_ / maxTimestep_ + kWholeStepTolerance);
    accumulatedTime_ = std::clamp(accumulatedTime_ - steps * maxTimestep_, 0.0, maxTimestep_);
    // What exceeds maxIter sub-steps, or the work one simulate may take, is dropped, not owed.
    const int bodies = world_->getNonStaticRigidBodies().size();
    plan.count = static_cast<int>(
        boundedSubSteps(std::min(steps, static_cast<double>(maxIter_)), bodies));
    plan.length = static_cast<btScalar>(maxTimestep_);
    return plan;
}

void SceneImpl::runSubSteps(SubSteps plan)
{
    // Each sub-step is its own stepSimulation without interpolation, so the bodies' world
    // transforms are the sub-step's real poses and the clock is ours (in double).
    // Only a simulate that was not refused posts a step, and one thread takes it.
    NX_ASSERT(pending_);
    NX_ASSERT(!stepping_.exchange(true, std::memory_order_acq_rel));
    steppingProfile_ = NxStepProfile();
    steppingProfile_.subSteps = static_cast<NxU32>(plan.count);
    StageClock clock(steppingProfile_);
    for (int i = 0; i < plan.count; ++i)
        world_->subStep(plan.length, clock);
    stepping_.store(false, std::memory_order_release);
}

void SceneImpl::afterSubStep(btDynamicsWorld* world, btScalar)
{
    static_cast<SceneImpl*>(world->getWorldUserInfo())->noteSubStep();
}

void SceneImpl::noteSubStep()
{
    btAlignedObjectArray<btRigidBody*>& bodies = world_->getNonStaticRigidBodies();
    // A sleeping body was not integrated in this sub-step: it did not move.
    const auto moved = [&](int i) { return bodies[i]->isActive() && isOurs(bodies[i]); };
    // The list of moved actors grows on this thread; the push-out treats each body alone
    // and is spread like the other per-body stages.
    for (int i = 0; i < bodies.size(); ++i)
        if (moved(i))
            markMoved(*static_cast<ActorImpl*>(bodies[i]->getUserPointer()));
    if (pushOut_.empty())
        return;
    world_->forEachBodyRange([&](std::size_t begin, std::size_t end) {
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i)
            if (moved(i))
                pushOut_.apply(*bodies[i]);
    });
}

void SceneImpl::rebuildPushOutMeshes() { pushOut_.rebuild(); }

} // namespace nx
