#include "nx/src/Scene.h"

#include "nx/src/Actor.h"
#include "nx/src/BulletTuning.h"
#include "nx/src/Collision.h"
#include "nx/src/DynamicsWorld.h"
#include "nx/src/Sdk.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace nx {
namespace {

bool isOurs(const btCollisionObject* object) { return object->getUserIndex2() == kNxObjectTag; }

// The closed SDK averages the two materials' coefficients; Bullet multiplies them.
// Objects of other Bullet worlds in the process keep Bullet's own rule.
btScalar combineFriction(const btCollisionObject* a, const btCollisionObject* b)
{
    if (isOurs(a) && isOurs(b))
        return (a->getFriction() + b->getFriction()) / 2;
    constexpr btScalar kBulletMaxFriction = 10;
    return btClamped(a->getFriction() * b->getFriction(), -kBulletMaxFriction,
                     kBulletMaxFriction);
}

btScalar combineRestitution(const btCollisionObject* a, const btCollisionObject* b)
{
    if (isOurs(a) && isOurs(b))
        return (a->getRestitution() + b->getRestitution()) / 2;
    return a->getRestitution() * b->getRestitution();
}

// Without this a box sliding over the shared edge of two coplanar triangles is kicked by
// the edge's normal. Either side may be the mesh; the utility ignores a non-mesh side.
bool adjustInternalEdges(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0,
                         int part0, int index0, const btCollisionObjectWrapper* wrap1,
                         int part1, int index1)
{
    if (isOurs(wrap0->getCollisionObject()) && isOurs(wrap1->getCollisionObject())) {
        btAdjustInternalEdgeContacts(point, wrap0, wrap1, part0, index0);
        btAdjustInternalEdgeContacts(point, wrap1, wrap0, part1, index1);
    }
    return true;
}

// Tells the core a spin-wait is going on (cheaper for a sibling hyper-thread).
inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void installBulletCallbacks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gCalculateCombinedFrictionCallback = combineFriction;
        gCalculateCombinedRestitutionCallback = combineRestitution;
        gContactAddedCallback = adjustInternalEdges;
    });
}

// The ground: the solid half-space normal.p < d of one static plane, in world space.
struct Ground {
    btVector3 normal;
    btScalar d;
};

std::vector<Ground> groundsOf(const std::vector<std::unique_ptr<ActorImpl>>& actors)
{
    std::vector<Ground> grounds;
    for (const auto& actor : actors) {
        if (actor->isDynamic())
            continue;
        const btTransform pose = toBullet(actor->getGlobalPose());
        for (NxU32 i = 0; i < actor->getNbShapes(); ++i) {
            const NxShape& shape = *actor->getShapes()[i];
            if (const NxPlaneShape* plane = shape.isPlane()) {
                const btTransform place = pose * toBullet(shape.getLocalPose());
                const btVector3 normal = place.getBasis() * toBullet(plane->getPlane().normal);
                grounds.push_back({normal, plane->getPlane().d + normal.dot(place.getOrigin())});
            }
        }
    }
    return grounds;
}

bool underGround(const std::vector<Ground>& grounds, const btVector3& point)
{
    return std::any_of(grounds.begin(), grounds.end(),
                       [&](const Ground& g) { return g.normal.dot(point) < g.d; });
}

// A pmap knows only its own mesh, so the nearest cell outside it can lie under the ground:
// a body pushed there (out through the bottom of a block standing on the floor) stays wedged
// between the two. Such a body leaves the mesh by the shortest way up from the ground or
// along it instead; the nearest cell stands when it is above the ground or no way leads out.
btVector3 exitAboveGround(const std::vector<std::unique_ptr<ActorImpl>>& actors,
                          const TriangleMeshImpl& mesh, const btTransform& meshToWorld,
                          const btVector3& centre, const btVector3& nearest)
{
    const std::vector<Ground> grounds = groundsOf(actors);
    if (!underGround(grounds, nearest))
        return nearest;
    const NxVec3 low = mesh.boundsMin(), high = mesh.boundsMax();
    const btVector3 extent(high.x - low.x, high.y - low.y, high.z - low.z);
    // Finer than the pmap's cells, so the way out ends close to the mesh's surface.
    constexpr btScalar kStepsAcross = 256;
    const btScalar step = extent[extent.maxAxis()] / kStepsAcross;
    if (!(step > 0))
        return nearest;
    const btTransform worldToMesh = meshToWorld.inverse();
    btVector3 best = nearest;
    btScalar bestDistance = extent.length();
    for (const Ground& ground : grounds) {
        if (ground.normal.dot(nearest) >= ground.d)
            continue;
        btVector3 across, along;
        btPlaneSpace1(ground.normal, across, along);
        for (const btVector3& way : {ground.normal, across, -across, along, -along}) {
            for (btScalar distance = step; distance < bestDistance; distance += step) {
                const btVector3 point = centre + way * distance;
                if (mesh.isPointInside(toNx(worldToMesh * point)))
                    continue;
                if (!underGround(grounds, point)) {
                    best = point;
                    bestDistance = distance;
                }
                break;
            }
        }
    }
    return best;
}

} // namespace


SceneImpl::SceneImpl(PhysicsSdkImpl& sdk, const NxSceneDesc& desc)
    : sdk_(sdk), gravity_(desc.gravity), maxTimestep_(desc.maxTimestep), maxIter_(desc.maxIter),
      timeStepMethod_(desc.timeStepMethod), flags_(desc.flags), material_(*this)
{
    installBulletCallbacks();
    collisionConfig_ = std::make_unique<CollisionConfiguration>();
    dispatcher_ = std::make_unique<btCollisionDispatcher>(collisionConfig_.get());
    btGImpactCollisionAlgorithm::registerAlgorithm(dispatcher_.get());
    broadphase_ = std::make_unique<btDbvtBroadphase>();
    solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
    world_ = std::make_unique<DynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                solver_.get(), collisionConfig_.get());
    world_->setGravity(toBullet(gravity_));
    world_->setInternalTickCallback(afterSubStep, this);
    tuning::configureWorld(*world_);

    if (flags_ & NX_SF_SIMULATE_SEPARATE_THREAD)
        worker_ = std::thread([this] { workerLoop(); });
}

SceneImpl::~SceneImpl()
{
    if (worker_.joinable()) {
        finishStep(true);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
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
    waitIdle();
    std::unique_ptr<ActorImpl> actor = ActorImpl::create(*this, desc);
    if (!actor)
        return nullptr;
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
    auto it = std::find_if(actors_.begin(), actors_.end(),
                           [&](const auto& owned) { return owned.get() == &actor; });
    if (it == actors_.end())
        return;
    waitIdle();
    ActorImpl* released = it->get();
    const bool hadMeshes = !released->staticMeshes().empty();
    for (std::vector<ActorImpl*>* list : {&moved_, &awake_})
        list->erase(std::remove(list->begin(), list->end(), released), list->end());
    // What rested on the actor must fall, not sleep on in mid-air.
    (*it)->wakeTouching();
    actorViews_.erase(actorViews_.begin() + (it - actors_.begin()));
    actors_.erase(it);
    if (hadMeshes)
        rebuildPushOutMeshes();
}

void SceneImpl::applyMaterial()
{
    for (const auto& actor : actors_)
        actor->applyMaterial(material_.getDynamicFriction(), material_.getRestitution());
}

void SceneImpl::simulate(NxReal elapsedTime)
{
    if (pending_)
        return;
    pending_ = true;
    spunForStep_ = false;
    const SubSteps plan = planSubSteps(elapsedTime);
    advancing_ = plan.count > 0;
    // A frame shorter than a sub-step moves nothing: its results are in place already, and
    // waking the worker for it would only cost the hand-off.
    if (!advancing_)
        return;
    if (!worker_.joinable()) {
        runSubSteps(plan);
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

// Without `block` this may still wait a little: when the worker runs the step it sleeps
// until the step ends, but at most kPollWait, and returns false only while the worker is
// still at it. A caller that polls in a tight loop thus sleeps instead of burning a second
// core, and one that polls between other work gets control back promptly.
bool SceneImpl::fetchResults(NxSimulationStatus, bool block, NxU32* errorState)
{
    if (errorState)
        *errorState = 0;
    // Nothing pending: the last step's results are already in place.
    if (!pending_)
        return true;
    if (!finishStep(block))
        return false;
    pending_ = false;
    if (advancing_)
        publishMoved();
    return true;
}

bool SceneImpl::checkResults(NxSimulationStatus, bool block)
{
    if (!pending_)
        return true;
    // Without block this only looks: a posted step stays the worker's to take.
    if (!block)
        return step_.load(std::memory_order_acquire) == kStepDone;
    return finishStep(true);
}

void SceneImpl::waitIdle()
{
    if (pending_)
        finishStep(true);
}

bool SceneImpl::finishStep(bool block)
{
    int state = step_.load(std::memory_order_acquire);
    if (state == kStepDone)
        return true;
    // Not taken yet: running it here beats waking the worker and then waiting for it, and
    // the worker, once awake, finds nothing left.
    if (state == kStepPosted &&
        step_.compare_exchange_strong(state, kStepOnCaller, std::memory_order_acquire)) {
        runSubSteps(requested_);
        step_.store(kStepDone, std::memory_order_release);
        return true;
    }
    return waitForWorker(block);
}

bool SceneImpl::waitForWorker(bool block)
{
    const auto done = [this] { return step_.load(std::memory_order_acquire) == kStepDone; };
    // A step about to end is caught by a short spin, without the sleep's wake-up latency
    // (tens of microseconds here); once per step, so a long step is slept through.
    constexpr auto kSpin = std::chrono::microseconds(50);
    constexpr int kChecksPerClockRead = 64;
    if (!spunForStep_) {
        spunForStep_ = true;
        const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
        do {
            for (int i = 0; i < kChecksPerClockRead; ++i) {
                if (done())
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
        return done_.wait_for(lock, kPollWait, done);
    done_.wait(lock, done);
    return true;
}

void SceneImpl::workerLoop()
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
        runSubSteps(requested_);
        {
            // Under the mutex, so a caller cannot miss it between its check and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            step_.store(kStepDone, std::memory_order_release);
        }
        done_.notify_all();
    }
}

void SceneImpl::markMoved(ActorImpl& actor)
{
    if (actor.markedMoved)
        return;
    actor.markedMoved = true;
    moved_.push_back(&actor);
}

void SceneImpl::publishMoved()
{
    // A body published awake that fell asleep before it moved in this step has changed
    // state all the same (asleep, velocities cleared).
    for (ActorImpl* actor : awake_)
        markMoved(*actor);
    awake_.clear();
    for (ActorImpl* actor : moved_) {
        actor->publishState();
        actor->markedMoved = false;
        if (!actor->isSleeping())
            awake_.push_back(actor);
    }
    moved_.clear();
}

SceneImpl::SubSteps SceneImpl::planSubSteps(double elapsedTime)
{
    SubSteps plan;
    if (!std::isfinite(elapsedTime) || elapsedTime <= 0)
        return plan;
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
    // What exceeds maxIter sub-steps is dropped, not owed.
    plan.count = static_cast<int>(std::min(steps, static_cast<double>(maxIter_)));
    plan.length = static_cast<btScalar>(maxTimestep_);
    return plan;
}

void SceneImpl::runSubSteps(SubSteps plan)
{
    // Each sub-step is its own stepSimulation without interpolation, so the bodies' world
    // transforms are the sub-step's real poses and the clock is ours (in double).
    for (int i = 0; i < plan.count; ++i)
        world_->stepSimulation(plan.length, 0, plan.length);
}

void SceneImpl::afterSubStep(btDynamicsWorld* world, btScalar)
{
    static_cast<SceneImpl*>(world->getWorldUserInfo())->noteSubStep();
}

void SceneImpl::noteSubStep()
{
    btAlignedObjectArray<btRigidBody*>& bodies = world_->getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); ++i) {
        btRigidBody* body = bodies[i];
        // A sleeping body was not integrated in this sub-step: it did not move.
        if (!body->isActive() || !isOurs(body))
            continue;
        markMoved(*static_cast<ActorImpl*>(body->getUserPointer()));
        if (!pushOutMeshes_.empty())
            pushOutOfMeshes(*body);
    }
}

void SceneImpl::rebuildPushOutMeshes()
{
    pushOutMeshes_.clear();
    for (const auto& actor : actors_) {
        for (const ActorImpl::StaticMesh& entry : actor->staticMeshes()) {
            PushOutMesh cached;
            cached.mesh = entry.mesh;
            cached.meshToWorld = entry.object->getWorldTransform();
            cached.worldToMesh = cached.meshToWorld.inverse();
            entry.object->getCollisionShape()->getAabb(cached.meshToWorld, cached.boundsMin,
                                                       cached.boundsMax);
            pushOutMeshes_.push_back(cached);
        }
    }
}

// A triangle mesh is hollow: a body whose centre got inside a closed mesh's solid would
// stay trapped. With the mesh's pmap, such a body is moved to the nearest outside cell.
// The pmap is looked for on every call, since one may be loaded after the actor exists.
void SceneImpl::pushOutOfMeshes(btRigidBody& body) const
{
    for (const PushOutMesh& entry : pushOutMeshes_) {
        if (!entry.mesh->hasPMap())
            continue;
        btTransform transform = body.getWorldTransform();
        const btVector3 centre = transform.getOrigin();
        if (!TestPointAgainstAabb2(entry.boundsMin, entry.boundsMax, centre))
            continue;
        btVector3 outside;
        if (!entry.mesh->nearestOutside(entry.worldToMesh * centre, outside))
            continue;
        transform.setOrigin(exitAboveGround(actors_, *entry.mesh, entry.meshToWorld, centre,
                                            entry.meshToWorld * outside));
        body.setWorldTransform(transform);
        body.setInterpolationWorldTransform(transform);
    }
}

} // namespace nx
