// The scene tests' fixture: an SDK per test, scenes with the demo's material, a plane,
// crates as the demo makes them, and stepping as the program steps.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

inline constexpr NxReal kSubStep = 1.0f / 60.0f;
inline constexpr NxReal kGravity = -100.0f;

class NxSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
        ASSERT_NE(sdk, nullptr);
    }
    void TearDown() override { sdk->release(); }

    // An inline scene (no worker) unless the flags say otherwise.
    NxScene* makeScene(NxVec3 gravity = NxVec3(0, kGravity, 0), NxU32 flags = 0)
    {
        NxSceneDesc desc;
        desc.gravity = gravity;
        desc.flags = flags;
        NxScene* scene = sdk->createScene(desc);
        NxMaterial* material = scene->getMaterialFromIndex(0);
        material->setRestitution(0.1f);
        material->setStaticFriction(0.2f);
        material->setDynamicFriction(0.3f);
        return scene;
    }

    static NxActor* addPlane(NxScene* scene, NxVec3 normal = NxVec3(0, 1, 0))
    {
        NxPlaneShapeDesc plane;
        plane.normal = normal;
        NxActorDesc actor;
        actor.shapes.pushBack(&plane);
        return scene->createActor(actor);
    }

    static NxActor* addCrate(NxScene* scene, NxVec3 position, NxBodyDesc body = crateBody(),
                             const NxMat33& rotation = NxMat33())
    {
        // The one crate recipe, with the test's body.
        SceneBox crate = crateAt(SceneDescription(), irr::core::vector3df());
        crate.pose.M = rotation;
        crate.pose.t = position;
        return createBoxActor(*scene, crate, body);
    }

    static NxBodyDesc crateBody()
    {
        NxBodyDesc body;
        body.angularDamping = SceneDescription().crateAngularDamping;
        return body;
    }

    static void step(NxScene* scene, NxReal seconds)
    {
        scene->simulate(seconds);
        scene->flushStream();
        while (!scene->fetchResults(NX_RIGID_BODY_FINISHED, false)) {
        }
    }

    static void run(NxScene* scene, NxReal frame, int frames)
    {
        for (int i = 0; i < frames; ++i)
            step(scene, frame);
    }

    NxPhysicsSDK* sdk = nullptr;
};
