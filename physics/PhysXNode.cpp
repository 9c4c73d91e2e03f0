#include "physics/PhysXNode.h"

#include "base/Vectors.h"

#include <matrix4.h>

#include <cstring>

irr::core::array<PhysXNode*> physXNodes;

PhysXNode::PhysXNode(NxActor* actor, irr::scene::ISceneNode* sceneNode)
    : Actor(actor), SceneNode(sceneNode), UpdateRotation(true), ReleaseActor(false)
{
}

namespace {

// Bit for bit: irrlicht's own comparison allows a rounding error, which would miss a small
// move made meanwhile.
bool same(const irr::core::vector3df& a, const irr::core::vector3df& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

bool PhysXNode::lastCopyStands(const NxMat34& pose) const
{
    return copiedActor_ == Actor && copiedNode_ == SceneNode &&
           copiedRotation_ == UpdateRotation &&
           std::memcmp(&copiedPose_, &pose, sizeof pose) == 0 &&
           same(SceneNode->getPosition(), nodePosition_) &&
           same(SceneNode->getRotation(), nodeRotation_);
}

void PhysXNode::update()
{
    if (!SceneNode)
        return;
    if (!Actor)
        return;

    const NxMat34 pose = Actor->getGlobalPose();
    if (!lastCopyStands(pose)) {
        // Both engines share axes and units, and both store 4x4 matrices column-major, so
        // the pose goes across unchanged.
        irr::core::matrix4 matrix;
        pose.getColumnMajor44(matrix.pointer());

        SceneNode->setPosition(toIrr(pose.t));
        if (UpdateRotation)
            SceneNode->setRotation(matrix.getRotationDegrees());
        copiedActor_ = Actor;
        copiedNode_ = SceneNode;
        copiedPose_ = pose;
        copiedRotation_ = UpdateRotation;
        nodePosition_ = SceneNode->getPosition();
        nodeRotation_ = SceneNode->getRotation();
    }

    if (ReleaseActor) {
        Actor->getScene().releaseActor(*Actor);
        Actor = nullptr;
    }
}
