#include "world/BoxColumns.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/media/LoadChecked.h"

#include <irrlicht.h>

using namespace irr;

void createBox(const core::vector3df& position)
{
    const SceneDescription& crate = sceneDescription;
    // The drawn cube covers the collision box exactly.
    const f32 cubeEdge = 2 * crate.crateHalfExtent;

    // The node's place is set only by the pose copy after each step.
    scene::IMeshSceneNode* cube = device->getSceneManager()->addCubeSceneNode(
        cubeEdge, nullptr, -1, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0),
        core::vector3df(1, 1, 1));
    // The driver loads "box.jpg" once and hands every later caller the same texture.
    video::ITexture* texture = loadCheckedTexture(crate.crateTexture);
    if (cube) {
        cube->getMaterial(0).setTexture(0, texture);
        cube->getMaterial(0).Lighting = false;
    }

    // A crate without actor (or without node) keeps its binding; the pose copy skips it.
    physXNodes.push_back(new PhysXNode(createCrateActor(position), cube));
}

NxActor* createCrateActor(const core::vector3df& position)
{
    if (!physicsScene)
        return nullptr;
    const SceneDescription& crate = sceneDescription;
    NxBoxShapeDesc boxDesc;
    boxDesc.dimensions =
        NxVec3(crate.crateHalfExtent, crate.crateHalfExtent, crate.crateHalfExtent);
    NxBodyDesc bodyDesc;
    bodyDesc.angularDamping = crate.crateAngularDamping;
    bodyDesc.solverIterationCount = crate.crateSolverIterations;
    NxActorDesc actorDesc;
    actorDesc.globalPose.t = NxVec3(position.X, position.Y, position.Z);
    actorDesc.body = &bodyDesc;
    actorDesc.density = crate.crateDensity;
    actorDesc.shapes.pushBack(&boxDesc);
    return physicsScene->createActor(actorDesc);
}

void createBoxColumns()
{
    // Column by column, each column bottom up: the registry keeps this order.
    for (const core::vector3df& position : cratePositions(sceneDescription))
        createBox(position);
}
