// The scene tests' fixture on the shared SDK test context (support/SdkScene.h): an SDK per
// test, scenes with the demo's material, a plane, crates by the demo's one recipe, and
// stepping as the program steps.
#pragma once

#include "support/SdkScene.h"
#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

// Sets up one SDK per test and gives the scene tests shared builders. A test calls makeScene,
// fills the scene through addPlane and addCrate, then advances it with step or run before reading
// poses back. kSubStep and kGravity also feed the expected values, so changing either shifts what
// the tests compare against. The fixture owns only the SDK and releases it in TearDown.
inline constexpr NxReal kSubStep = 1.0f / 60.0f;
inline constexpr NxReal kGravity = -100.0f;

class NxSceneTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(sdk, nullptr); }

    // An inline scene (no worker) unless the flags say otherwise.
    NxScene* makeScene(NxVec3 gravity = NxVec3(0, kGravity, 0), NxU32 flags = 0)
    {
        return context.addScene(gravity, flags);
    }

    static NxActor* addPlane(NxScene* scene, NxVec3 normal = NxVec3(0, 1, 0))
    {
        return SdkScene::addPlane(*scene, normal);
    }

    static NxActor* addCrate(NxScene* scene, NxVec3 position, NxBodyDesc body = crateBody(),
                             const NxMat33& rotation = NxMat33())
    {
        NxMat34 pose;
        pose.M = rotation;
        pose.t = position;
        return SdkScene::addCrate(*scene, pose, body);
    }

    static NxBodyDesc crateBody()
    {
        NxBodyDesc body;
        body.angularDamping = SceneDescription().crateAngularDamping;
        return body;
    }

    static void step(NxScene* scene, NxReal seconds) { SdkScene::step(*scene, seconds); }

    static void run(NxScene* scene, NxReal frame, int frames)
    {
        for (int i = 0; i < frames; ++i)
            step(scene, frame);
    }

    // The shared SDK test context, here without a first scene; it releases the SDK.
    SdkScene context{SdkScene::SdkOnly{}};
    NxPhysicsSDK* sdk = context.sdk;
};
