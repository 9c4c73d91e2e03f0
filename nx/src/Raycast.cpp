// The scene's ray query: what picks a crate and aims a throw. It tests every collision
// object against the ray itself instead of asking the broadphase, whose boxes lag behind
// poses set since the last step; a few hundred box tests cost less than refreshing them.
#include "nx/src/Actor.h"
#include "nx/src/Scene.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>

namespace nx {
namespace {

// The shape of `actor` that Bullet knows as `hitShape`.
NxShape* shapeOf(const NxActor& actor, const btCollisionShape* hitShape)
{
    for (NxU32 i = 0; i < actor.getNbShapes(); ++i) {
        NxShape* shape = actor.getShapes()[i];
        const auto* record = dynamic_cast<const ShapeRecord*>(shape);
        if (!record)
            continue;
        const btCollisionShape* own = record->ownedShape ? record->ownedShape.get()
                                      : record->mesh     ? record->mesh->staticShape()
                                                         : nullptr;
        if (own == hitShape)
            return shape;
    }
    return actor.getNbShapes() ? actor.getShapes()[0] : nullptr;
}

// Bullet's nearest hit over several objects: each later object reports only what lies
// nearer than the best so far.
struct NearestHit : btCollisionWorld::RayResultCallback {
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                             bool normalInWorldSpace) override
    {
        m_closestHitFraction = result.m_hitFraction;
        m_collisionObject = result.m_collisionObject;
        normal = normalInWorldSpace
                     ? result.m_hitNormalLocal
                     : m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        part = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : 0;
        index = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : 0;
        return m_closestHitFraction;
    }

    btVector3 normal{0, 0, 0};
    int part = 0;  // -1 for a child of a compound shape
    int index = 0; // the triangle of a mesh, or the compound's child
};

bool isPlane(const btCollisionObject& object)
{
    return object.getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE;
}

// One of ours, of the kinds the query asks for.
bool wanted(const btCollisionObject& object, NxShapesType shapeType)
{
    if (object.getUserIndex2() != kNxObjectTag)
        return false;
    return (shapeType & (object.isStaticObject() ? NX_STATIC_SHAPES : NX_DYNAMIC_SHAPES)) != 0;
}

// The nearest hit so far: how far along the ray, on what, facing where.
struct Best {
    btScalar distance = 0;
    const btCollisionObject* object = nullptr;
    btVector3 normal{0, 0, 0};
    int part = 0;
    int index = 0;
};

// Bullet casts a segment: it reaches just past the farthest bounded object, so an
// unbounded maxDist stays finite.
btScalar segmentReach(const btCollisionObjectArray& objects, NxShapesType shapeType,
                      const btVector3& origin)
{
    btScalar reach = 0;
    for (int i = 0; i < objects.size(); ++i) {
        const btCollisionObject& object = *objects[i];
        if (!wanted(object, shapeType) || isPlane(object))
            continue;
        btVector3 lo, hi;
        object.getCollisionShape()->getAabb(object.getWorldTransform(), lo, hi);
        btVector3 far = (origin - lo).absolute();
        far.setMax((origin - hi).absolute());
        reach = std::max(reach, far.length() + 1);
    }
    return reach;
}

// The nearest hit on a bounded object within best.distance, by Bullet's ray tests.
void nearestBounded(const btCollisionObjectArray& objects, NxShapesType shapeType,
                    const btVector3& origin, const btVector3& direction, Best& best)
{
    const btVector3 to = origin + direction * best.distance;
    const btTransform fromPose(btMatrix3x3::getIdentity(), origin);
    const btTransform toPose(btMatrix3x3::getIdentity(), to);
    NearestHit nearest;
    for (int i = 0; i < objects.size(); ++i) {
        btCollisionObject* object = objects[i];
        if (!wanted(*object, shapeType) || isPlane(*object))
            continue;
        btVector3 lo, hi, boxNormal;
        object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
        btScalar within = nearest.m_closestHitFraction;
        if (!btRayAabb(origin, to, lo, hi, within, boxNormal))
            continue;
        btCollisionWorld::rayTestSingle(fromPose, toPose, object, object->getCollisionShape(),
                                        object->getWorldTransform(), nearest);
    }
    if (nearest.m_collisionObject) {
        best.object = nearest.m_collisionObject;
        best.distance *= nearest.m_closestHitFraction;
        best.normal = nearest.normal;
        best.part = nearest.part;
        best.index = nearest.index;
    }
}

// Planes exactly: Bullet would cut them into two triangles as wide as the segment.
void nearestPlane(const btCollisionObjectArray& objects, NxShapesType shapeType,
                  const btVector3& origin, const btVector3& direction, Best& best)
{
    for (int i = 0; i < objects.size(); ++i) {
        const btCollisionObject& object = *objects[i];
        if (!wanted(object, shapeType) || !isPlane(object))
            continue;
        const auto& plane = static_cast<const btStaticPlaneShape&>(*object.getCollisionShape());
        const btTransform& pose = object.getWorldTransform();
        const btVector3 normal = pose.getBasis() * plane.getPlaneNormal();
        const btVector3 onPlane = pose * (plane.getPlaneNormal() * plane.getPlaneConstant());
        const btScalar above = normal.dot(origin - onPlane);
        const btScalar approach = normal.dot(direction);
        // From the solid side, or moving away or along it, the ray never meets its face.
        if (above < 0 || approach >= 0)
            continue;
        const btScalar distance = above / -approach;
        if (distance <= best.distance) {
            best.distance = distance;
            best.object = &object;
            best.normal = normal;
            best.part = best.index = 0;
        }
    }
}

} // namespace

NxShape* SceneImpl::raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType,
                                        NxRaycastHit& hit, NxU32 /*groups*/, NxReal maxDist,
                                        NxU32 /*hintFlags*/) const
{
    hit = NxRaycastHit();
    const btVector3 origin = toBullet(worldRay.orig);
    btVector3 direction = toBullet(worldRay.dir);
    const btScalar length = direction.length();
    if (!worldRay.orig.isFinite() || !worldRay.dir.isFinite() || !(length > 0) ||
        !std::isfinite(length) || !(maxDist > 0))
        return nullptr;
    direction /= length;
    // Poses may only be read while no step runs.
    SceneLock lock = lockCalls();
    const_cast<SceneImpl*>(this)->waitIdle(lock);

    const btCollisionObjectArray& objects = world_->getCollisionObjectArray();
    Best best;
    best.distance = std::min<btScalar>(maxDist, segmentReach(objects, shapeType, origin));
    if (best.distance > 0)
        nearestBounded(objects, shapeType, origin, direction, best);
    if (!best.object)
        best.distance = maxDist;
    nearestPlane(objects, shapeType, origin, direction, best);
    if (!best.object)
        return nullptr;

    const auto& actor = *static_cast<const ActorImpl*>(best.object->getUserPointer());
    const btCollisionShape* hitShape = best.object->getCollisionShape();
    if (hitShape->isCompound() && best.part == -1) {
        const auto& compound = static_cast<const btCompoundShape&>(*hitShape);
        if (best.index >= 0 && best.index < compound.getNumChildShapes())
            hitShape = compound.getChildShape(best.index);
    }
    hit.shape = shapeOf(actor, hitShape);
    hit.distance = best.distance;
    hit.worldImpact = toNx(origin + direction * best.distance);
    hit.worldNormal = best.normal.fuzzyZero() ? NxVec3() : toNx(best.normal.normalized());
    hit.faceID = hit.shape && hit.shape->getType() == NX_SHAPE_MESH && best.index >= 0
                     ? static_cast<NxU32>(best.index)
                     : 0;
    return hit.shape;
}

} // namespace nx
