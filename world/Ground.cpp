#include "world/Ground.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysicsWorld.h"
#include "world/SurfaceColours.h"
#include "world/media/LoadChecked.h"

#include <irrlicht.h>

#include <algorithm>
#include <cmath>

using namespace irr;

namespace {

const char* const kBeyondName = "ground beyond the floor";

// How far the eye sees when no camera says: the engine's default far value.
constexpr f32 kDefaultSight = 3000;

// Keeps the ground beyond the floor under the active camera, in whole steps of `step`, so
// that its texture lies where the floor's would.
class FollowEye final : public scene::ISceneNodeAnimator {
public:
    FollowEye(scene::ISceneManager& scenes, core::dimension2d<f32> step)
        : scenes_(scenes), step_(step)
    {
    }
    void animateNode(scene::ISceneNode* node, u32) override
    {
        const scene::ICameraSceneNode* eye = scenes_.getActiveCamera();
        if (!node || !eye)
            return;
        const core::vector3df at = eye->getAbsolutePosition();
        core::vector3df place = node->getPosition();
        place.X = std::round(at.X / step_.Width) * step_.Width;
        place.Z = std::round(at.Z / step_.Height) * step_.Height;
        node->setPosition(place);
    }
    scene::ISceneNodeAnimator* createClone(scene::ISceneNode*, scene::ISceneManager* other) override
    {
        return new FollowEye(other ? *other : scenes_, step_);
    }

private:
    scene::ISceneManager& scenes_;
    core::dimension2d<f32> step_;
};

// The mean colour of `texture` (a few thousand of its pixels), a shade darker; the
// untextured floor's colour without one.
video::SColor groundColour(video::ITexture* texture)
{
    const f32 kShadeDarker = 0.85f;
    video::SColor mean = kUntexturedFloorColour;
    const core::dimension2du size = texture ? texture->getSize() : core::dimension2du(0, 0);
    if (void* pixels = size.Width && size.Height ? texture->lock(video::ETLM_READ_ONLY) : nullptr) {
        const u32 pitch = texture->getPitch();
        const video::ECOLOR_FORMAT format = texture->getColorFormat();
        const u32 step = std::max(1u, std::max(size.Width, size.Height) / 64);
        u64 sum[3] = {}, count = 0;
        for (u32 y = 0; y < size.Height; y += step)
            for (u32 x = 0; x < size.Width; x += step) {
                const u8* at = static_cast<const u8*>(pixels) + y * pitch +
                               x * video::IImage::getBitsPerPixelFromFormat(format) / 8;
                video::SColor c;
                c.setData(at, format);
                sum[0] += c.getRed();
                sum[1] += c.getGreen();
                sum[2] += c.getBlue();
                ++count;
            }
        texture->unlock();
        if (count)
            mean = video::SColor(255, static_cast<u32>(sum[0] / count),
                                 static_cast<u32>(sum[1] / count), static_cast<u32>(sum[2] / count));
        mean = mean.getInterpolated(video::SColor(255, 0, 0, 0), kShadeDarker);
    }
    return mean;
}

// The plane beyond the floor, as far as the eye sees: one flat colour, the floor texture's
// mean, so no tile of it repeats into a grid; just below the floor, following the eye in
// whole floor sizes, and fading into the sky with the fog.
void addGroundBeyond(const SceneDescription& floor, video::ITexture* texture)
{
    scene::ISceneManager& scenes = *device->getSceneManager();
    const core::dimension2d<f32> tile(floor.floorTileSize.Width * floor.floorTileCount.Width,
                                      floor.floorTileSize.Height * floor.floorTileCount.Height);
    const scene::ICameraSceneNode* eye = scenes.getActiveCamera();
    const f32 sight = eye ? eye->getFarValue() : kDefaultSight;
    // An odd count of tiles on each side of the centre tile: the ground still reaches the
    // eye's sight when the eye stands at the edge of the centre tile.
    const auto across = [&](f32 size) {
        return 2 * static_cast<u32>(std::ceil((sight + size / 2) / size)) + 1;
    };
    const core::dimension2d<u32> count(across(tile.Width), across(tile.Height));
    scene::IAnimatedMesh* mesh = scenes.addHillPlaneMesh(
        kBeyondName, tile, count, nullptr, 0.0f, core::dimension2d<f32>(0, 0),
        core::dimension2d<f32>(1, 1));
    if (!mesh)
        return;
    scenes.getMeshManipulator()->setVertexColors(mesh, groundColour(texture));
    // Low enough that the floor always wins the depth test where both lie.
    constexpr f32 kBelowFloor = -1;
    scene::IAnimatedMeshSceneNode* node = scenes.addAnimatedMeshSceneNode(
        mesh, nullptr, -1, core::vector3df(0, kBelowFloor, 0));
    if (!node)
        return;
    node->setName(kBeyondName);
    node->getMaterial(0).Lighting = false;
    node->getMaterial(0).PolygonOffsetFactor = 1;
    node->getMaterial(0).PolygonOffsetDirection = video::EPO_BACK;
    scene::ISceneNodeAnimator* follow = new FollowEye(scenes, tile);
    node->addAnimator(follow);
    follow->drop();
}

} // namespace

void createGround(const SceneDescription& floor)
{
    // The plane's defaults are the ground itself: y = 0, normal up, solid below.
    NxPlaneShapeDesc planeDesc;
    NxActorDesc actorDesc;
    actorDesc.shapes.pushBack(&planeDesc);
    // Without a physics world there is nothing to stop; the floor is still drawn.
    if (physicsScene)
        physicsScene->createActor(actorDesc);

    scene::IAnimatedMesh* floorMesh = device->getSceneManager()->addHillPlaneMesh(
        floor.floorMeshName, floor.floorTileSize, floor.floorTileCount, nullptr, 0.0f, core::dimension2d<f32>(0, 0),
        core::dimension2d<f32>(1, 1));
    scene::IAnimatedMeshSceneNode* floorNode = device->getSceneManager()->addAnimatedMeshSceneNode(
        floorMesh, nullptr, -1, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0),
        core::vector3df(1, 1, 1), false);
    if (!floorNode)
        return;

    // Drawn in the texture's own colours; the scene has no lights.
    floorNode->getMaterial(0).Lighting = false;
    floorNode->getMaterial(0).setTexture(0, loadCheckedTexture(floor.floorTexture));
    // Without its texture the floor would be as white as the crates: a colour of its own.
    colourIfUntextured(floorNode->getMaterial(0), kUntexturedFloorColour);
    addGroundBeyond(floor, floorNode->getMaterial(0).getTexture(0));
}

void createGround() { createGround(SceneDescription()); }

bool groundDrawnUnder(const SceneDescription& floor, float x, float z)
{
    const f32 halfWidth = floor.floorTileSize.Width * floor.floorTileCount.Width / 2;
    const f32 halfDepth = floor.floorTileSize.Height * floor.floorTileCount.Height / 2;
    if (std::fabs(x) <= halfWidth && std::fabs(z) <= halfDepth)
        return true;
    scene::ISceneNode* beyond = device->getSceneManager()->getSceneNodeFromName(kBeyondName);
    if (!beyond)
        return false;
    beyond->updateAbsolutePosition();
    const core::aabbox3df box = beyond->getTransformedBoundingBox();
    return x >= box.MinEdge.X && x <= box.MaxEdge.X && z >= box.MinEdge.Z && z <= box.MaxEdge.Z;
}
