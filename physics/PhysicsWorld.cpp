#include "physics/PhysicsWorld.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"

#include <irrlicht.h>

NxPhysicsSDK* physicsSDK = nullptr;
NxScene* physicsScene = nullptr;
std::uint32_t lastFrameTime = 0;

float secondsBetween(std::uint32_t earlier, std::uint32_t now)
{
    // Unsigned arithmetic carries the timer's wrap-around at 2^32 ms.
    const std::uint32_t delta = now - earlier;
    return static_cast<float>(delta / 1000.0);
}

float elapsedSeconds()
{
    // Real time: the virtual timer can be stopped or scaled, the simulation must not be.
    const std::uint32_t now = device->getTimer()->getRealTime();
    const float seconds = secondsBetween(lastFrameTime, now);
    lastFrameTime = now;
    return seconds;
}

void initPhysics(const SceneDescription& scene)
{
    physicsSDK = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, nullptr, nullptr, NxPhysicsSDKDesc(),
                                    nullptr);
    if (!physicsSDK)
        return;

    physicsScene = physicsSDK->createScene(physicsSceneDesc(scene));
    if (physicsScene)
        applySceneMaterial(*physicsScene, scene);

    NxInitCooking(nullptr, nullptr);

    // Primes the clock; the time since the timer started is not simulated.
    elapsedSeconds();

    if (physicsScene)
        stepPhysics();
}

void initPhysics() { initPhysics(SceneDescription()); }

void stepPhysics() { advancePhysics(elapsedSeconds()); }

void advancePhysics(float seconds)
{
    physicsScene->simulate(seconds);
    physicsScene->flushStream();
    // The results are due within the step's own time, so a plain poll is the shortest wait.
    while (!physicsScene->fetchResults(NX_RIGID_BODY_FINISHED, false, nullptr)) {
    }

    // Count and entries are read afresh on every pass.
    for (irr::u32 i = 0; i < physXNodes.size(); ++i)
        physXNodes[i]->update();
}

void shutdownPhysics()
{
    NxCloseCooking();
    if (physicsSDK) {
        if (physicsScene)
            physicsSDK->releaseScene(*physicsScene);
        physicsSDK->release();
    }
}
