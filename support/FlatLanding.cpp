#include "support/FlatLanding.h"

#include "nx/NxPhysics.h"
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "support/SdkScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Far wider than any drift, so the crate never reaches an edge; as thick as a crate.
constexpr float kSlabHalfWidth = 2000;
constexpr float kSlabHalfHeight = 20;

// A closed box of 12 triangles, two per face, its top face at y = 0.
NxTriangleMesh* cookSlab(NxPhysicsSDK& sdk)
{
    const std::vector<NxU8> cooked =
        cookBoxTriangles(NxVec3(-kSlabHalfWidth, -2 * kSlabHalfHeight, -kSlabHalfWidth),
                         NxVec3(kSlabHalfWidth, 0, kSlabHalfWidth));
    return cooked.empty() ? nullptr : sdk.createTriangleMesh(ByteStream(cooked));
}

bool addSurface(NxPhysicsSDK& sdk, NxScene& scene, LandingSurface surface)
{
    NxActorDesc desc;
    // Both shape descriptors live outside the branches because desc.shapes holds their addresses
    // until createActor has read them.
    NxPlaneShapeDesc plane;
    NxTriangleMeshShapeDesc slab;
    if (surface == LandingSurface::Plane) {
        desc.shapes.pushBack(&plane);
    } else {
        slab.meshData = cookSlab(sdk);
        if (!slab.meshData)
            return false;
        desc.shapes.pushBack(&slab);
    }
    return scene.createActor(desc) != nullptr;
}

} // namespace

const char* landingSurfaceName(LandingSurface surface)
{
    return surface == LandingSurface::Plane ? "plane" : "slab";
}

LandingOutcome dropFlatCrate(LandingSurface surface, float height, float seconds,
                             const SceneDescription& scene)
{
    constexpr float kFrame = 1.0f / 60;
    constexpr float kDegreesPerRadian = 57.2957795f;
    LandingOutcome outcome;
    SdkScene world(scene);
    NxScene* physics = world.scene;
    NxActor* crate = nullptr;
    if (physics && addSurface(*world.sdk, *physics, surface)) {
        NxMat34 pose;
        pose.t.set(kLandingSpotX, height + scene.crateHalfExtent, kLandingSpotZ);
        crate = world.addCrate(pose);
    }
    if (crate) {
        outcome.lowestCentreY = crate->getGlobalPosition().y;
        const int frames = static_cast<int>(std::lround(seconds / kFrame));
        // Falling until the first impact turns the crate back, then rising until it falls.
        enum { Falling, Rising, Bounced } bounce = Falling;
        for (int frame = 0; frame < frames; ++frame) {
            world.run(1);
            const NxMat34 pose = crate->getGlobalPose();
            const NxVec3 v = crate->getLinearVelocity();
            outcome.largestSidewaysSpeed =
                std::max(outcome.largestSidewaysSpeed, std::sqrt(v.x * v.x + v.z * v.z));
            const float up = std::clamp(pose.M(1, 1), -1.0f, 1.0f);
            outcome.largestTiltDegrees =
                std::max(outcome.largestTiltDegrees, std::acos(up) * kDegreesPerRadian);
            outcome.lowestCentreY = std::min(outcome.lowestCentreY, pose.t.y);
            if (bounce == Falling && v.y > 0)
                bounce = Rising;
            if (bounce == Rising && v.y <= 0)
                bounce = Bounced;
            if (bounce == Rising)
                outcome.firstBounceHeight =
                    std::max(outcome.firstBounceHeight, pose.t.y - scene.crateHalfExtent);
        }
        const NxVec3 p = crate->getGlobalPosition();
        outcome.distanceFromSpot = std::hypot(p.x - kLandingSpotX, p.z - kLandingSpotZ);
        outcome.asleep = crate->isSleeping();
    }
    return outcome;
}

HeavyOnLightOutcome stackHeavyOnLight(LandingSurface surface, float ratio, float seconds,
                                      const SceneDescription& scene)
{
    constexpr float kFrame = 1.0f / 60;
    HeavyOnLightOutcome outcome;
    SdkScene world(scene);
    NxScene* physics = world.scene;
    if (!physics || !addSurface(*world.sdk, *physics, surface))
        return outcome;
    const float h = scene.crateHalfExtent;
    // The one crate recipe, each crate of its own density.
    auto addCrate = [&](float x, float y, float density) {
        SceneBox crate = crateAt(scene, irr::core::vector3df(kLandingSpotX + x, y, kLandingSpotZ));
        crate.density = density;
        return createBoxActor(*physics, scene, crate);
    };
    NxActor* light[2] = {addCrate(0, h, scene.crateDensity),
                         addCrate(0, 3 * h, scene.crateDensity)};
    NxActor* heavy = addCrate(0, 5 * h, ratio * scene.crateDensity);
    // The heavy crate stays on top while its centre stays above the second light one's top.
    if (!light[0] || !light[1] || !heavy)
        return outcome;
    const int frames = static_cast<int>(std::lround(seconds / kFrame));
    for (int frame = 0; frame < frames; ++frame) {
        world.run(1);
        const float bottom = heavy->getGlobalPosition().y - h;
        outcome.deepestOverlap =
            std::max(outcome.deepestOverlap, light[1]->getGlobalPosition().y + h - bottom);
    }
    const NxVec3 top = heavy->getGlobalPosition();
    outcome.onTop = top.y > 4 * h && std::abs(top.x - kLandingSpotX) < h;
    outcome.asleep = heavy->isSleeping() && light[0]->isSleeping() && light[1]->isSleeping();
    return outcome;
}
