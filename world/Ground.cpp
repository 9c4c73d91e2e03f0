#include "world/Ground.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysicsWorld.h"
#include "world/media/LoadChecked.h"

#include <irrlicht.h>

using namespace irr;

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
}

void createGround() { createGround(SceneDescription()); }
