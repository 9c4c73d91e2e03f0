// The one SDK test context that the SDK tests, the benchmark and the probes share: an SDK,
// its scenes with the demo's material, the ground plane, boxes, the demo's crates by the one
// crate recipe, and stepping.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

/// An SDK and one scene with the demo's gravity (0, -100, 0), both released with the object.
/// `flags` are the scene's NxSceneFlags: 0 steps on the caller's thread.
class SdkScene {
public:
    /// Asks for the SDK alone, without a first scene (addScene makes them).
    struct SdkOnly {};

    explicit SdkScene(NxU32 flags = 0) : sdk(NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION))
    {
        NxSceneDesc desc;
        desc.gravity.set(0, -100, 0);
        desc.flags = flags;
        scene = sdk ? sdk->createScene(desc) : nullptr;
    }
    /// An SDK and one scene with `scene`'s gravity, flags, sub-steps and material, stepping
    /// on the caller's thread (the flags' own simulation thread left out).
    explicit SdkScene(const SceneDescription& scene)
        : sdk(NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION)), description(scene)
    {
        NxSceneDesc desc = physicsSceneDesc(scene);
        desc.flags &= ~NX_SF_SIMULATE_SEPARATE_THREAD;
        this->scene = sdk ? sdk->createScene(desc) : nullptr;
        if (this->scene)
            applySceneMaterial(*this->scene, scene);
    }
    /// An SDK without a scene; `scene` is null.
    explicit SdkScene(SdkOnly) : sdk(NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION)) {}
    ~SdkScene()
    {
        if (sdk)
            sdk->release();
    }
    SdkScene(const SdkScene&) = delete;
    SdkScene& operator=(const SdkScene&) = delete;

    /// Another scene of the SDK with `gravity` and `flags` and the description's material
    /// (the demo's); owned by the SDK. Null when the SDK refuses it.
    NxScene* addScene(const NxVec3& gravity, NxU32 flags)
    {
        NxSceneDesc desc = physicsSceneDesc(description);
        desc.gravity = gravity;
        desc.flags = flags;
        NxScene* added = sdk ? sdk->createScene(desc) : nullptr;
        if (added)
            applySceneMaterial(*added, description);
        return added;
    }

    /// The ground plane y = 0, a static actor.
    NxActor* addPlane() { return addPlane(*scene); }

    /// The static plane normal.p = 0 in `physics` (y = 0, solid below, by default).
    static NxActor* addPlane(NxScene& physics, const NxVec3& normal = NxVec3(0, 1, 0))
    {
        NxPlaneShapeDesc plane;
        plane.normal = normal;
        NxActorDesc actor;
        actor.shapes.pushBack(&plane);
        return physics.createActor(actor);
    }

    /// A cube of half extent `half` and density 1 centred at `position`: dynamic (asleep
    /// from the start when `asleep`) or static.
    NxActor* addBox(const NxVec3& position, NxReal half, bool dynamic = true, bool asleep = false)
    {
        NxBoxShapeDesc box;
        box.dimensions.set(half, half, half);
        NxBodyDesc body;
        if (asleep)
            body.wakeUpCounter = 0;
        NxActorDesc actor;
        actor.shapes.pushBack(&box);
        actor.body = dynamic ? &body : nullptr;
        actor.density = 1;
        actor.globalPose.t = position;
        return scene->createActor(actor);
    }

    /// One of the description's crates (the one recipe: createBoxActor with its size,
    /// density and body) at `pose`, awake, moving at `velocity` and `spin` (rad/s).
    NxActor* addCrate(const NxMat34& pose, const NxVec3& velocity = NxVec3(),
                      const NxVec3& spin = NxVec3())
    {
        NxBodyDesc body = sceneBodyDesc(description);
        body.linearVelocity = velocity;
        body.angularVelocity = spin;
        return addCrate(*scene, pose, body);
    }

    /// A demo crate (the one recipe) in `physics` at `pose` with the caller's `body`.
    static NxActor* addCrate(NxScene& physics, const NxMat34& pose, const NxBodyDesc& body)
    {
        SceneBox crate = crateAt(SceneDescription(), irr::core::vector3df());
        crate.pose = pose;
        return createBoxActor(physics, crate, body);
    }

    /// Steps the scene `steps` times by one 1/60 s sub-step, waiting for each.
    void run(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            scene->simulate(1.0f / 60);
            scene->flushStream();
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        }
    }

    /// One simulate of `seconds` on `physics`, then the program's wait: a poll of
    /// fetchResults until the results are in.
    static void step(NxScene& physics, NxReal seconds)
    {
        physics.simulate(seconds);
        physics.flushStream();
        while (!physics.fetchResults(NX_RIGID_BODY_FINISHED, false)) {
        }
    }

    NxPhysicsSDK* sdk;
    NxScene* scene = nullptr;
    /// The crates' and the material's facts (the demo's unless a description was given).
    SceneDescription description;
};
