#include "physics/PhysXNode.h"

#include <matrix4.h>

irr::core::array<PhysXNode*> physXNodes;

PhysXNode::PhysXNode(NxActor* actor, irr::scene::ISceneNode* sceneNode)
    : Actor(actor), SceneNode(sceneNode), UpdateRotation(true), ReleaseActor(false)
{
}

void PhysXNode::update()
{
    if (!SceneNode)
        return;
    if (!Actor)
        return;

    const NxMat34 pose = Actor->getGlobalPose();
    // Both engines share axes and units, and both store 4x4 matrices column-major, so the
    // pose goes across unchanged.
    irr::core::matrix4 matrix;
    pose.getColumnMajor44(matrix.pointer());

    SceneNode->setPosition(irr::core::vector3df(pose.t.x, pose.t.y, pose.t.z));
    if (UpdateRotation)
        SceneNode->setRotation(matrix.getRotationDegrees());

    if (ReleaseActor) {
        Actor->getScene().releaseActor(*Actor);
        Actor = nullptr;
    }
}
