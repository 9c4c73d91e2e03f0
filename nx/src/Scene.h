// The scene: a Bullet world, its actors, its fixed-step clock and the publishing of what a
// step moved. The worker hand-off is StepRunner's, the push-out PMapPushOut's.
#pragma once

#include "nx/NxPhysics.h"
#include "nx/src/DebugRender.h"
#include "nx/src/DynamicsWorld.h"
#include "nx/src/Material.h"
#include "nx/src/PairCache.h"
#include "nx/src/PMapPushOut.h"
#include "nx/src/StepRunner.h"
#include "nx/src/WorkerPool.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nx {

class ActorImpl;
class PhysicsSdkImpl;

/// The scene's lock as held by one public call.
using SceneLock = std::unique_lock<std::mutex>;

class SceneImpl final : public NxScene {
public:
    SceneImpl(PhysicsSdkImpl& sdk, const NxSceneDesc& desc);
    ~SceneImpl() override;

    NxPhysicsSDK& getPhysicsSDK() const override;
    void getGravity(NxVec3& gravity) const override { gravity = gravity_; }
    NxU32 getFlags() const override { return flags_; }
    NxU32 getThreadCount() const override { return pool_.threads(); }
    NxMaterial* getMaterialFromIndex(NxU16 index) override;
    NxActor* createActor(const NxActorDesc& desc) override;
    void releaseActor(NxActor& actor) override;
    NxU32 getNbActors() const override
    {
        const SceneLock lock = lockCalls();
        return static_cast<NxU32>(actorViews_.size() - releasedViews_);
    }
    NxActor** getActors() override;
    void simulate(NxReal elapsedTime) override;
    bool flushStream() override { return true; }
    bool fetchResults(NxSimulationStatus status, bool block, NxU32* errorState) override;
    bool checkResults(NxSimulationStatus status, bool block) override;
    // In nx/src/Raycast.cpp.
    NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType,
                                 NxRaycastHit& hit, NxU32 groups, NxReal maxDist,
                                 NxU32 hintFlags) const override;
    // In nx/src/DebugRender.cpp.
    const NxDebugRenderable* getDebugRenderable() override;
    void getStepProfile(NxStepProfile& profile) const override
    {
        const SceneLock lock = lockCalls();
        profile = fetchedProfile_;
    }

    /// Serialises the public calls on the scene, its actors and its material, so that calls
    /// from several threads come one after the other. Not recursive: a public call that
    /// needs another's work uses the unlocked form. The stepping thread never takes it.
    SceneLock lockCalls() const { return SceneLock(callMutex_); }

    btDiscreteDynamicsWorld& world() { return *world_; }
    IndexedPairCache& pairCache() { return *pairCache_; }
    PhysicsSdkImpl& sdk() const { return sdk_; }
    const MaterialImpl& material() const { return material_; }
    /// The threads the step's stages spread their loops over.
    WorkerPool& pool() { return pool_; }
    /// Waits until no step runs (running a posted one here), so the world may be changed;
    /// the pending step's results stay pending. For callers outside the scene's calls: it
    /// takes the scene's lock.
    void waitIdle();
    /// The same within a public call that holds the scene's lock: the lock is let go while
    /// the worker runs the step and held again once no step runs.
    void waitIdle(SceneLock& lock) { settle(lock, true); }
    /// Pushes the material's coefficients into every collision object.
    void applyMaterial();
    /// Has the actor's state published at the next fetch that advances the world.
    void markMoved(ActorImpl& actor);
    /// Takes the static meshes' places afresh for the push-out (after one was added, moved
    /// or released); only while no step runs.
    void rebuildPushOutMeshes();

private:
    /// With the scene's lock held: until no step runs, or (without `block`) a short while.
    /// A posted step no thread has taken runs here, under the lock; one the worker runs is
    /// waited for with the lock let go, so that the other threads' calls go on meanwhile.
    /// Whether no step runs on return.
    bool settle(SceneLock& lock, bool block);
    static void afterSubStep(btDynamicsWorld* world, btScalar timeStep);
    /// Caller thread: turns elapsed time into sub-steps; owns the carried remainder.
    SubSteps planSubSteps(double elapsedTime);
    /// Whichever thread took the step (the caller's without a worker): runs the sub-steps.
    void runSubSteps(SubSteps plan);
    /// Stepping thread, after every sub-step: marks the bodies that moved in it and pushes
    /// them out of meshes with a pmap.
    void noteSubStep();
    /// Copies the state of every body that moved (or fell asleep) into its actor.
    void publishMoved();

    PhysicsSdkImpl& sdk_;
    mutable std::mutex callMutex_;
    NxVec3 gravity_;
    double maxTimestep_;
    NxU32 maxIter_;
    NxTimeStepMethod timeStepMethod_;
    NxU32 flags_;
    double accumulatedTime_ = 0;

    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig_;
    std::unique_ptr<btCollisionDispatcher> dispatcher_;
    std::unique_ptr<IndexedPairCache> pairCache_;
    std::unique_ptr<btBroadphaseInterface> broadphase_;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
    std::unique_ptr<DynamicsWorld> world_;

    MaterialImpl material_;
    DebugRenderableImpl debug_;
    // The actors, in no particular order (a released one's place goes to the last), and the
    // public list in creation order, where a released actor leaves a null until getActors
    // closes the gaps.
    std::vector<std::unique_ptr<ActorImpl>> actors_;
    std::vector<NxActor*> actorViews_;
    std::size_t releasedViews_ = 0;
    std::unordered_map<const NxActor*, ActorImpl*> actorOf_;
    PMapPushOut pushOut_;
    // Actors whose state is due at the next publish; each once (ActorImpl::markedMoved).
    // Filled by the stepping thread, so its capacity is reserved beforehand.
    std::vector<ActorImpl*> moved_;
    // Actors published awake: due again at the next publish even if they did not move.
    std::vector<ActorImpl*> awake_;

    // Caller-thread state: a step was started and its results not yet fetched, and whether
    // that step moves anything (so its results need publishing).
    bool pending_ = false;
    bool advancing_ = false;
    // The step being run, written by the stepping thread; handed to fetchedProfile_ (the
    // caller's) when its results are fetched.
    NxStepProfile steppingProfile_;
    NxStepProfile fetchedProfile_;
    // Set while a thread runs the sub-steps, for the debug check that only one ever does.
    std::atomic<bool> stepping_{false};
    // Before the runner: the step that the runner's worker runs uses the pool's workers.
    WorkerPool pool_;
    // Declared last, so that its worker is gone before anything it steps is torn down.
    StepRunner runner_;
};

} // namespace nx
