#include "world/BoxColumns.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/media/LoadChecked.h"

#include <irrlicht.h>

using namespace irr;

PhysXNode* createBox(const SceneDescription& crate, const core::vector3df& position)
{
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
    NxActor* actor = physicsScene ? createCrateActor(*physicsScene, crate, position) : nullptr;
    physXNodes.push_back(new PhysXNode(actor, cube));
    return physXNodes.getLast();
}

void createBox(const core::vector3df& position) { createBox(SceneDescription(), position); }

NxActor* createCrateActor(NxScene& physics, const SceneDescription& crate,
                          const core::vector3df& position)
{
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
    return physics.createActor(actorDesc);
}

std::vector<PhysXNode*> createBoxColumns(const SceneDescription& scene)
{
    // Column by column, each column bottom up: the registry keeps this order.
    std::vector<PhysXNode*> crates;
    for (const core::vector3df& position : cratePositions(scene))
        crates.push_back(createBox(scene, position));
    return crates;
}

void createBoxColumns() { createBoxColumns(SceneDescription()); }
