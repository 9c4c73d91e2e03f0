#include "world/Play.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"

#include <irrlicht.h>

using namespace irr;

namespace {

struct PlayState {
    SceneDescription scene;              // the thrown crates'
    std::vector<PhysXNode*> columnCrates;
    std::vector<NxMat34> startPoses;     // one per column crate; unused where it has no actor
    std::vector<PhysXNode*> thrown;      // oldest first
    std::size_t nextThrow = 0;           // the slot of thrown that the next throw takes
    bool paused = false;
};

PlayState play;

// Where a throw starts and how it moves, from the camera as the last frame drew it.
struct Throw {
    NxMat34 pose;
    NxVec3 velocity;
    NxVec3 spin;
};

bool throwFromCamera(Throw& out)
{
    scene::ICameraSceneNode* camera = device->getSceneManager()->getActiveCamera();
    if (!camera)
        return false;
    // Before the first frame the camera's absolute transform is not computed yet.
    camera->updateAbsolutePosition();
    const core::vector3df eye = camera->getAbsolutePosition();
    core::vector3df view = camera->getTarget() - eye;
    if (view.getLengthSQ() == 0)
        return false;
    view.normalize();
    // Tumbling forward: about the horizontal axis across the view (any one when looking
    // straight up or down).
    core::vector3df across = core::vector3df(0, 1, 0).crossProduct(view);
    across = across.getLengthSQ() > 1e-6f ? across.normalize() : core::vector3df(1, 0, 0);

    const core::vector3df start = eye + view * kThrowStartDistance;
    out.pose.id();
    out.pose.t = NxVec3(start.X, start.Y, start.Z);
    out.velocity = NxVec3(view.X, view.Y, view.Z) * kThrowSpeed;
    out.spin = NxVec3(across.X, across.Y, across.Z) * kThrowSpin;
    return true;
}

// The slot for the next throw: a new binding until kMaxThrownCrates exist, then the oldest.
PhysXNode* nextThrowSlot(const NxVec3& start)
{
    PhysXNode* slot = nullptr;
    if (play.nextThrow < play.thrown.size()) {
        slot = play.thrown[play.nextThrow];
        if (!slot->Actor)
            slot->Actor = createCrateActor(*physicsScene, play.scene,
                                           core::vector3df(start.x, start.y, start.z));
    } else {
        // Appending to the registry between frames never overlaps the step's pose copy.
        slot = createBox(play.scene, core::vector3df(start.x, start.y, start.z));
        play.thrown.push_back(slot);
    }
    play.nextThrow = (play.nextThrow + 1) % kMaxThrownCrates;
    return slot;
}

} // namespace

void startPlay(const SceneDescription& scene, const std::vector<PhysXNode*>& columnCrates)
{
    play = PlayState();
    play.scene = scene;
    play.columnCrates = columnCrates;
    for (const PhysXNode* crate : columnCrates)
        play.startPoses.push_back(crate->Actor ? crate->Actor->getGlobalPose() : NxMat34());
}

PhysXNode* throwCrate()
{
    Throw t;
    if (!physicsScene || !throwFromCamera(t))
        return nullptr;
    PhysXNode* slot = nextThrowSlot(t.pose.t);
    if (NxActor* actor = slot->Actor) {
        // A reused crate is moved from wherever it lies; a new one starts there already.
        actor->setGlobalPose(t.pose);
        actor->setLinearVelocity(t.velocity);
        actor->setAngularVelocity(t.spin);
        actor->wakeUp();
    }
    if (slot->SceneNode)
        slot->SceneNode->setVisible(true);
    slot->update();
    return slot;
}

const std::vector<PhysXNode*>& thrownCrates() { return play.thrown; }

std::size_t thrownCratesInWorld()
{
    std::size_t inWorld = 0;
    for (const PhysXNode* crate : play.thrown)
        inWorld += crate->Actor != nullptr;
    return inWorld;
}

void restartPile()
{
    const NxVec3 still(0, 0, 0);
    for (std::size_t i = 0; i < play.columnCrates.size(); ++i) {
        PhysXNode* crate = play.columnCrates[i];
        NxActor* actor = crate->Actor;
        if (!actor)
            continue;
        actor->setGlobalPose(play.startPoses[i]);
        actor->setLinearVelocity(still);
        actor->setAngularVelocity(still);
        actor->wakeUp();
        crate->update();
    }
    // The bindings stay registered (the registry never shrinks); the pose copy skips a
    // binding without actor, and the hidden node waits for a throw to reuse it.
    for (PhysXNode* crate : play.thrown) {
        if (crate->Actor) {
            crate->Actor->getScene().releaseActor(*crate->Actor);
            crate->Actor = nullptr;
        }
        if (crate->SceneNode)
            crate->SceneNode->setVisible(false);
    }
    play.nextThrow = 0;
}

void togglePause()
{
    play.paused = !play.paused;
    // Resuming starts the clock afresh: the pause's time is not owed, however long it was.
    if (!play.paused && physicsScene)
        elapsedSeconds();
}

bool physicsPaused() { return play.paused; }

void holdPhysics()
{
    elapsedSeconds();
    advancePhysics(0);
}

void stepOnce()
{
    if (!play.paused || !physicsScene)
        return;
    // The scene's own sub-step: with the remainder it carries (always less than one
    // sub-step) it runs exactly one sub-step, and keeps that remainder.
    advancePhysics(NxSceneDesc().maxTimestep);
}

void resetPlay() { play = PlayState(); }
