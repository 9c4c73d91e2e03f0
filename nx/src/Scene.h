// The scene: a Bullet world, its fixed-step clock and its worker thread.
#pragma once

#include "nx/NxPhysics.h"
#include "nx/src/Material.h"

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nx {

class ActorImpl;
class PhysicsSdkImpl;
class TriangleMeshImpl;

class SceneImpl final : public NxScene {
public:
    SceneImpl(PhysicsSdkImpl& sdk, const NxSceneDesc& desc);
    ~SceneImpl() override;

    NxPhysicsSDK& getPhysicsSDK() const override;
    void getGravity(NxVec3& gravity) const override { gravity = gravity_; }
    NxU32 getFlags() const override { return flags_; }
    NxMaterial* getMaterialFromIndex(NxU16 index) override;
    NxActor* createActor(const NxActorDesc& desc) override;
    void releaseActor(NxActor& actor) override;
    NxU32 getNbActors() const override { return static_cast<NxU32>(actorViews_.size()); }
    NxActor** getActors() override { return actorViews_.data(); }
    void simulate(NxReal elapsedTime) override;
    bool flushStream() override { return true; }
    bool fetchResults(NxSimulationStatus status, bool block, NxU32* errorState) override;
    bool checkResults(NxSimulationStatus status, bool block) override;

    btDiscreteDynamicsWorld& world() { return *world_; }
    PhysicsSdkImpl& sdk() const { return sdk_; }
    const MaterialImpl& material() const { return material_; }
    /// Waits until no step runs (running a posted one here), so the world may be changed;
    /// the pending step's results stay pending.
    void waitIdle();
    /// Pushes the material's coefficients into every collision object.
    void applyMaterial();
    /// Has the actor's state published at the next fetch that advances the world.
    void markMoved(ActorImpl& actor);
    /// Takes the static meshes' places afresh for the push-out (after one was added, moved
    /// or released); only while no step runs.
    void rebuildPushOutMeshes();

private:
    /// How far one simulate call advances: `count` sub-steps of `length` seconds.
    struct SubSteps {
        int count = 0;
        btScalar length = 0;
    };
    /// A static mesh actor's collision object with what the push-out needs of it, none of
    /// which changes while the actor exists.
    struct PushOutMesh {
        TriangleMeshImpl* mesh;
        btTransform meshToWorld;
        btTransform worldToMesh;
        btVector3 boundsMin;
        btVector3 boundsMax;
    };
    /// Who has the posted step: simulate posts it, then whichever thread comes first takes
    /// it (the worker, or a caller that wants the results), and the one that ran it marks
    /// it done. Stored with release and read with acquire, so the world's state passes
    /// between the threads with it.
    enum StepState : int { kStepDone, kStepPosted, kStepOnWorker, kStepOnCaller };

    static void afterSubStep(btDynamicsWorld* world, btScalar timeStep);
    /// Caller thread: turns elapsed time into sub-steps; owns the carried remainder.
    SubSteps planSubSteps(double elapsedTime);
    /// Whichever thread took the step (the caller's without a worker): runs the sub-steps.
    void runSubSteps(SubSteps plan);
    /// Stepping thread, after every sub-step: marks the bodies that moved in it and pushes
    /// them out of meshes with a pmap.
    void noteSubStep();
    void pushOutOfMeshes(btRigidBody& body) const;
    /// Caller thread: whether the pending step is done, running it here if no thread has
    /// taken it; waits for the worker until it is done (`block`) or a short while.
    bool finishStep(bool block);
    bool waitForWorker(bool block);
    /// Copies the state of every body that moved (or fell asleep) into its actor.
    void publishMoved();
    void workerLoop();

    PhysicsSdkImpl& sdk_;
    NxVec3 gravity_;
    double maxTimestep_;
    NxU32 maxIter_;
    NxTimeStepMethod timeStepMethod_;
    NxU32 flags_;
    double accumulatedTime_ = 0;

    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig_;
    std::unique_ptr<btCollisionDispatcher> dispatcher_;
    std::unique_ptr<btBroadphaseInterface> broadphase_;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
    std::unique_ptr<btDiscreteDynamicsWorld> world_;

    MaterialImpl material_;
    std::vector<std::unique_ptr<ActorImpl>> actors_;
    std::vector<NxActor*> actorViews_;
    std::vector<PushOutMesh> pushOutMeshes_;
    // Actors whose state is due at the next publish; each once (ActorImpl::markedMoved).
    // Filled by the stepping thread, so its capacity is reserved beforehand.
    std::vector<ActorImpl*> moved_;
    // Actors published awake: due again at the next publish even if they did not move.
    std::vector<ActorImpl*> awake_;

    // Caller-thread state: a step was started and its results not yet fetched, whether
    // that step moves anything (so its results need publishing), and whether the caller
    // already spun waiting for it.
    bool pending_ = false;
    bool advancing_ = false;
    bool spunForStep_ = false;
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
