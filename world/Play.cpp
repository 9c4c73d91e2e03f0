#include "world/Play.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <algorithm>

void startPlay(PlayState& play, const SceneDescription& scene,
               const std::vector<PhysXNode*>& columnCrates)
{
    play = PlayState();
    play.scene = scene;
    play.columnCrates = columnCrates;
    for (const PhysXNode* crate : columnCrates) {
        play.startPoses.push_back(crate->Actor ? crate->Actor->getGlobalPose() : NxMat34());
        for (NxU32 i = 0; crate->Actor && i < crate->Actor->getNbShapes(); ++i)
            if (const NxBoxShape* box = crate->Actor->getShapes()[i]->isBox()) {
                const NxVec3 h = box->getDimensions();
                play.largestBoxHalfExtent =
                    std::max({play.largestBoxHalfExtent, h.x, h.y, h.z});
            }
    }
}

void restartPile(PlayState& play)
{
    releaseGrab(play);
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

void togglePause(PlayState& play)
{
    play.paused = !play.paused;
    // Resuming starts the clock afresh: the pause's time is not owed, however long it was.
    if (!play.paused && physicsScene)
        elapsedSeconds();
}

bool physicsPaused(const PlayState& play) { return play.paused; }

void holdPhysics()
{
    elapsedSeconds();
    advancePhysics(0);
}

void stepOnce(PlayState& play)
{
    if (!play.paused || !physicsScene)
        return;
    // The scene's own sub-step: with the remainder it carries (always less than one
    // sub-step) it runs exactly one sub-step, and keeps that remainder.
    advancePhysics(NxSceneDesc().maxTimestep);
}

void toggleSlowMotion(PlayState& play) { play.slow = !play.slow; }

bool slowMotion(const PlayState& play) { return play.slow; }

void stepPlay(PlayState& play)
{
    if (play.paused)
        holdPhysics();
    else
        stepPlayBy(play, elapsedSeconds());
}

void stepPlayBy(PlayState& play, float realSeconds)
{
    if (play.paused) {
        advancePhysics(0);
        return;
    }
    const float seconds = realSeconds * (play.slow ? kSlowMotionScale : 1.0f);
    pullGrabbed(play, seconds);
    advancePhysics(seconds);
}

