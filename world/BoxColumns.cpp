#include "world/BoxColumns.h"

#include "app/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <irrlicht.h>

using namespace irr;

void createBox(const core::vector3df& position)
{
    const f32 kCubeEdge = 40;
    const f32 kBoxHalfExtent = 20;
    const NxReal kBoxDensity = 99;
    const NxReal kBoxAngularDamping = 1.5f;

    // The node's place is set only by the pose copy after each step.
    scene::IMeshSceneNode* cube = device->getSceneManager()->addCubeSceneNode(
        kCubeEdge, nullptr, -1, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0),
        core::vector3df(1, 1, 1));
    // The driver loads "box.jpg" once and hands every later caller the same texture.
    video::ITexture* texture = device->getVideoDriver()->getTexture("box.jpg");
    if (cube) {
        cube->getMaterial(0).setTexture(0, texture);
        cube->getMaterial(0).Lighting = false;
    }

    NxBoxShapeDesc boxDesc;
    boxDesc.dimensions = NxVec3(kBoxHalfExtent, kBoxHalfExtent, kBoxHalfExtent);
    NxBodyDesc bodyDesc;
    bodyDesc.angularDamping = kBoxAngularDamping;
    NxActorDesc actorDesc;
    actorDesc.globalPose.t = NxVec3(position.X, position.Y, position.Z);
    actorDesc.body = &bodyDesc;
    actorDesc.density = kBoxDensity;
    actorDesc.shapes.pushBack(&boxDesc);
    NxActor* actor = physicsScene ? physicsScene->createActor(actorDesc) : nullptr;

    // A crate without actor (or without node) keeps its binding; the pose copy skips it.
    physXNodes.push_back(new PhysXNode(actor, cube));
}

void createBoxColumns()
{
    struct Column {
        f32 x, z;
        int firstY, boundY;
    };
    // Four columns on the corners of a 70 x 70 square, two more beside them, 100 lower.
    const Column kColumns[] = {
        {0, 0, 790, 3290},  {70, 0, 790, 3290},  {70, 70, 790, 3290},
        {0, 70, 790, 3290}, {140, 70, 690, 3190}, {140, 140, 690, 3190},
    };
    const int kBoxSpacing = 50;

    for (const Column& column : kColumns)
        for (int y = column.firstY; y < column.boundY; y += kBoxSpacing)
            createBox(core::vector3df(column.x, static_cast<f32>(y), column.z));
}
