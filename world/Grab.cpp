#include "world/Grab.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Throw.h"

#include <algorithm>
#include <cmath>

using namespace irr;

namespace {

NxVec3 unit(const NxVec3& v)
{
    const float length = std::sqrt(v.dot(v));
    return length > 0 ? v * (1 / length) : NxVec3();
}

} // namespace

// Velocity control, so the crate follows within a frame and pushes against what it meets
// instead of passing through (its speed stays one the contacts stop); its spin is damped so
// it does not whirl on the end of the pull.
void pullGrabbed(const PlayState& play, float seconds)
{
    NxActor* actor = play.grabbed ? play.grabbed->Actor : nullptr;
    if (!actor)
        return;
    const NxVec3 centreTarget = grabTarget(play) + play.centreFromPoint;
    const float step = std::max(seconds, NxSceneDesc().maxTimestep);
    NxVec3 velocity = (centreTarget - actor->getGlobalPosition()) * (1 / step);
    const float speed = std::sqrt(velocity.dot(velocity));
    if (speed > kMaxDragSpeed)
        velocity = velocity * (kMaxDragSpeed / speed);
    actor->setLinearVelocity(velocity);
    constexpr float kHeldSpinDamping = 10; // per second
    actor->setAngularVelocity(actor->getAngularVelocity() * std::exp(-kHeldSpinDamping * seconds));
}

PhysXNode* grabCrate(PlayState& play, const NxVec3& eye, const NxVec3& dir)
{
    releaseGrab(play);
    if (!physicsScene)
        return nullptr;
    NxRaycastHit hit;
    if (!physicsScene->raycastClosestShape(NxRay(eye, dir), NX_ALL_SHAPES, hit))
        return nullptr;
    const NxActor* actor = &hit.shape->getActor();
    if (!actor->isDynamic())
        return nullptr;
    for (u32 i = 0; i < physXNodes.size(); ++i)
        if (physXNodes[i]->Actor == actor) {
            play.grabbed = physXNodes[i];
            play.eye = eye;
            play.dir = unit(dir);
            play.distance = hit.distance;
            play.centreFromPoint = actor->getGlobalPosition() - hit.worldImpact;
            return play.grabbed;
        }
    return nullptr;
}

void aimGrab(PlayState& play, const NxVec3& eye, const NxVec3& dir)
{
    const NxVec3 direction = unit(dir);
    if (direction.dot(direction) == 0)
        return;
    play.eye = eye;
    play.dir = direction;
}

void moveGrabPoint(PlayState& play, float units)
{
    if (play.grabbed)
        play.distance = std::clamp(play.distance + units, kMinGrabDistance, kMaxGrabDistance);
}

NxVec3 grabTarget(const PlayState& play)
{
    if (!play.grabbed || !physicsScene)
        return NxVec3();
    float distance = play.distance;
    NxRaycastHit hit;
    const float margin = crateClearance(play) / 2;
    if (physicsScene->raycastClosestShape(NxRay(play.eye, play.dir), NX_STATIC_SHAPES, hit,
                                          0xffffffffu, distance + margin))
        distance = std::max(0.0f, hit.distance - margin);
    return play.eye + play.dir * distance;
}

float grabDistance(const PlayState& play) { return play.grabbed ? play.distance : 0; }

void releaseGrab(PlayState& play) { play.grabbed = nullptr; }

PhysXNode* grabbedCrate(const PlayState& play) { return play.grabbed; }
