#include "world/Play.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace irr;

namespace {

// Where a throw starts and how it moves, from the camera as the last frame drew it.
struct Throw {
    NxMat34 pose;
    NxVec3 velocity;
    NxVec3 spin;
};

NxVec3 toNx(const core::vector3df& v) { return NxVec3(v.X, v.Y, v.Z); }

// A thrown crate's centre this far from another box's can never overlap it, however both
// are turned.
float crateClearance(const PlayState& play)
{
    const float thrown = play.scene.crateHalfExtent;
    return std::sqrt(3.0f) * (thrown + std::max(thrown, play.largestBoxHalfExtent));
}

// Whether `point` lies in the solid of a static mesh with a pmap, as the scene's push-out
// sees it (cell by cell, so also a little outside near a face): a crate starting there
// would be moved out at once.
bool insideAMesh(const NxVec3& point)
{
    NxActor* const* actors = physicsScene->getActors();
    for (NxU32 a = 0; a < physicsScene->getNbActors(); ++a) {
        const NxActor& actor = *actors[a];
        if (actor.isDynamic())
            continue;
        for (NxU32 s = 0; s < actor.getNbShapes(); ++s) {
            const NxTriangleMeshShape* shape = actor.getShapes()[s]->isTriangleMesh();
            if (!shape || !shape->getTriangleMesh().hasPMap())
                continue;
            NxMat34 pose = actor.getGlobalPose();
            const NxMat34 local = shape->getLocalPose();
            pose.t = pose * local.t;
            pose.M = NxMat33();
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    NxReal sum = 0;
                    for (int k = 0; k < 3; ++k)
                        sum += actor.getGlobalPose().M(r, k) * local.M(k, c);
                    pose.M(r, c) = sum;
                }
            // Into the mesh's frame: the transposed rotation of what lies from its origin.
            const NxVec3 d = point - pose.t;
            const NxVec3 inMesh(pose.M(0, 0) * d.x + pose.M(1, 0) * d.y + pose.M(2, 0) * d.z,
                                pose.M(0, 1) * d.x + pose.M(1, 1) * d.y + pose.M(2, 1) * d.z,
                                pose.M(0, 2) * d.x + pose.M(1, 2) * d.y + pose.M(2, 2) * d.z);
            if (shape->getTriangleMesh().isPointInside(inMesh))
                return true;
        }
    }
    return false;
}

// Whether a crate centred at `point` would overlap a crate of the world (except `skip`) or
// start inside a mesh.
bool occupied(const PlayState& play, const NxVec3& point, const PhysXNode* skip)
{
    if (insideAMesh(point))
        return true;
    const float clearance = crateClearance(play);
    for (u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor* actor = physXNodes[i]->Actor;
        if (!actor || physXNodes[i] == skip || !actor->isDynamic())
            continue;
        const NxVec3 apart = actor->getGlobalPosition() - point;
        if (apart.dot(apart) < clearance * clearance)
            return true;
    }
    return false;
}

// How far from `eye` along the unit `dir` a crate's centre may go before it would touch
// whatever the ray meets first (the level, the floor, a crate other than `skip`).
float clearDistance(const PlayState& play, const NxVec3& eye, const NxVec3& dir, float wanted,
                    const PhysXNode* skip)
{
    const float margin = crateClearance(play) / 2;
    NxVec3 from = eye;
    float travelled = 0;
    // The crate about to be reused may lie on the ray: look past it.
    for (int pass = 0; pass < 4; ++pass) {
        NxRaycastHit hit;
        if (!physicsScene->raycastClosestShape(NxRay(from, dir), NX_ALL_SHAPES, hit,
                                               0xffffffffu, wanted + margin - travelled))
            return wanted;
        const NxActor& actor = hit.shape->getActor();
        if (!skip || &actor != skip->Actor)
            return std::min(wanted, travelled + hit.distance - margin);
        travelled += hit.distance + 2 * margin;
        from = eye + dir * travelled;
    }
    return wanted;
}

// The start of a throw along `view` from `eye`: on the view axis kThrowStartDistance away,
// or, where a crate lies there already (a throw of the same frame, one thrown while
// paused), at the nearest free place beside it in a grid across the view. Every place is
// cast from the eye, so one behind a wall or the floor moves in front of it.
NxVec3 throwStart(const PlayState& play, const NxVec3& eye, const NxVec3& view,
                  const NxVec3& right, const NxVec3& up, const PhysXNode* reused)
{
    const float spacing = crateClearance(play);
    const int kRings = 8;
    NxVec3 fallback;
    bool haveFallback = false;
    for (int ring = 0; ring <= kRings; ++ring)
        for (int i = -ring; i <= ring; ++i)
            for (int j = -ring; j <= ring; ++j) {
                if (std::max(std::abs(i), std::abs(j)) != ring)
                    continue; // inner rings were tried already
                NxVec3 place = eye + view * kThrowStartDistance + right * (i * spacing) +
                               up * (j * spacing);
                NxVec3 dir = place - eye;
                const float distance = std::sqrt(dir.dot(dir));
                dir = dir * (1 / distance);
                const float clear = clearDistance(play, eye, dir, distance, reused);
                place = eye + dir * std::max(clear, 0.0f);
                if (!haveFallback) {
                    fallback = place;
                    haveFallback = true;
                }
                if (clear > 0 && !occupied(play, place, reused))
                    return place;
            }
    // Nowhere free (the camera pressed against a wall): the view's axis, as near as it gets.
    return fallback;
}

bool throwFromCamera(const PlayState& play, const PhysXNode* reused, Throw& out)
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
    const core::vector3df up = view.crossProduct(across).normalize();

    out.pose.id();
    out.pose.t = throwStart(play, toNx(eye), toNx(view), toNx(across), toNx(up), reused);
    out.velocity = toNx(view) * play.throwSpeed;
    out.spin = toNx(across) * kThrowSpin;
    return true;
}

// The slot for the next throw: a new binding until kMaxThrownCrates exist, then the oldest.
PhysXNode* nextThrowSlot(PlayState& play, const NxVec3& start)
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

PhysXNode* throwCrate(PlayState& play)
{
    if (play.grabbed && play.nextThrow < play.thrown.size() &&
        play.thrown[play.nextThrow] == play.grabbed)
        releaseGrab(play);
    Throw t;
    const PhysXNode* reused =
        play.nextThrow < play.thrown.size() ? play.thrown[play.nextThrow] : nullptr;
    if (!physicsScene || !throwFromCamera(play, reused, t))
        return nullptr;
    PhysXNode* slot = nextThrowSlot(play, t.pose.t);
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

const std::vector<PhysXNode*>& thrownCrates(const PlayState& play) { return play.thrown; }

std::size_t thrownCratesInWorld(const PlayState& play)
{
    std::size_t inWorld = 0;
    for (const PhysXNode* crate : play.thrown)
        inWorld += crate->Actor != nullptr;
    return inWorld;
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

namespace {

NxVec3 unit(const NxVec3& v)
{
    const float length = std::sqrt(v.dot(v));
    return length > 0 ? v * (1 / length) : NxVec3();
}

// Pulls the grabbed crate so that its grab point reaches grabTarget over the next
// `seconds`: velocity control, so it follows within a frame and pushes against what it
// meets instead of passing through (its speed stays one the contacts stop). Its spin is
// damped while held, so it does not whirl on the end of the pull.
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

} // namespace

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

