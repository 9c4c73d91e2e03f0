// A binding of one physics actor to one scene node, and the registry of all bindings.
#pragma once

#include "nx/NxPhysics.h"

#include <IReferenceCounted.h>
#include <ISceneNode.h>
#include <irrArray.h>

/// Moves a scene node to its actor's pose after every physics step. Owns neither.
class PhysXNode : public irr::IReferenceCounted {
public:
    PhysXNode(NxActor* actor, irr::scene::ISceneNode* sceneNode);

    /// Copies the actor's global pose onto the node: position, and rotation in degrees when
    /// UpdateRotation is set; releases the actor afterwards when ReleaseActor is set.
    void update();

    NxActor* Actor;                     ///< not owned: the scene owns it; null once released
    irr::scene::ISceneNode* SceneNode;  ///< not owned or grabbed: the scene manager owns it
    bool UpdateRotation;                ///< also copy the rotation, not only the position
    bool ReleaseActor;                  ///< release the actor after the next update

private:
    /// Whether the last copy still stands: the same actor pose onto the same node, which
    /// nobody has moved or turned since. Then the copy would change nothing.
    bool lastCopyStands(const NxMat34& pose) const;

    // What the last copy read and wrote; a settled crate then costs no rotation conversion.
    const NxActor* copiedActor_ = nullptr;
    const irr::scene::ISceneNode* copiedNode_ = nullptr;
    NxMat34 copiedPose_;
    bool copiedRotation_ = false;
    irr::core::vector3df nodePosition_;
    irr::core::vector3df nodeRotation_;
};

/// Every binding, in creation order. Appended at start-up only; never shrunk.
extern irr::core::array<PhysXNode*> physXNodes;
