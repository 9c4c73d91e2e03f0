#include "world/Throw.h"

#include "base/SceneDescription.h"
#include "base/Vectors.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/CameraRay.h"
#include "world/Grab.h"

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
            // Into the mesh's frame: the shape's pose in the world, carried back.
            const NxMat34 pose = actor.getGlobalPose() * shape->getLocalPose();
            const NxVec3 inMesh = pose.multiplyByInverseRT(point);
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
    NxVec3 eye, view;
    if (!cameraRay(eye, view))
        return false;
    // Tumbling forward: about the horizontal axis across the view (any one when looking
    // straight up or down).
    core::vector3df across = core::vector3df(0, 1, 0).crossProduct(toIrr(view));
    across = across.getLengthSQ() > 1e-6f ? across.normalize() : core::vector3df(1, 0, 0);
    const core::vector3df up = toIrr(view).crossProduct(across).normalize();

    out.pose.id();
    out.pose.t = throwStart(play, eye, view, toNx(across), toNx(up), reused);
    out.velocity = view * play.throwSpeed;
    out.spin = toNx(across) * kThrowSpin;
    return true;
}

// The slot for the next throw: a new binding until kMaxThrownCrates exist, then the oldest.
PhysXNode* nextThrowSlot(PlayState& play, const NxVec3& start)
{
    PhysXNode* slot = nullptr;
    const float size = play.scene.crateHalfExtent;
    if (play.nextThrow < play.thrown.size()) {
        slot = play.thrown[play.nextThrow];
        float& slotSize = play.thrownHalfExtents[play.nextThrow];
        if (slotSize != size) {
            // Thrown at another size (the settings changed since): node and actor are made
            // anew in the same binding, so the registry does not grow.
            if (slot->Actor)
                physicsScene->releaseActor(*slot->Actor);
            slot->Actor = nullptr;
            if (slot->SceneNode)
                slot->SceneNode->remove();
            slot->SceneNode = createBoxNode(play.scene, NxVec3(size, size, size));
            slotSize = size;
        }
        if (!slot->Actor)
            slot->Actor = createCrateActor(*physicsScene, play.scene, toIrr(start));
    } else {
        // Appending to the registry between frames never overlaps the step's pose copy.
        slot = createBox(play.scene, toIrr(start));
        play.thrown.push_back(slot);
        play.thrownHalfExtents.push_back(size);
    }
    play.largestThrownHalfExtent = std::max(play.largestThrownHalfExtent, size);
    play.nextThrow = (play.nextThrow + 1) % kMaxThrownCrates;
    return slot;
}

} // namespace

float crateClearance(const PlayState& play)
{
    // A bound on the reach of two boxes from their centres, however both are turned.
    const float thrown = play.scene.crateHalfExtent;
    return std::sqrt(3.0f) *
           (thrown + std::max({thrown, play.largestBoxHalfExtent, play.largestThrownHalfExtent}));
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
