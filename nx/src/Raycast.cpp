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
    const_cast<SceneImpl*>(this)->waitIdle();

    const btCollisionObjectArray& objects = world_->getCollisionObjectArray();
    const auto wanted = [&](const btCollisionObject& object) {
        if (object.getUserIndex2() != kNxObjectTag)
            return false;
        return (shapeType & (object.isStaticObject() ? NX_STATIC_SHAPES : NX_DYNAMIC_SHAPES)) != 0;
    };

    // Bullet casts a segment: it reaches just past the farthest bounded object, so an
    // unbounded maxDist stays finite.
    btScalar reach = 0;
    for (int i = 0; i < objects.size(); ++i) {
        const btCollisionObject& object = *objects[i];
        if (!wanted(object) || isPlane(object))
            continue;
        btVector3 lo, hi;
        object.getCollisionShape()->getAabb(object.getWorldTransform(), lo, hi);
        btVector3 far = (origin - lo).absolute();
        far.setMax((origin - hi).absolute());
        reach = std::max(reach, far.length() + 1);
    }
    btScalar best = std::min<btScalar>(maxDist, reach);
    const btCollisionObject* bestObject = nullptr;
    btVector3 bestNormal(0, 0, 0);
    int bestPart = 0, bestIndex = 0;

    if (best > 0) {
        const btVector3 to = origin + direction * best;
        const btTransform fromPose(btMatrix3x3::getIdentity(), origin);
        const btTransform toPose(btMatrix3x3::getIdentity(), to);
        NearestHit nearest;
        for (int i = 0; i < objects.size(); ++i) {
            btCollisionObject* object = objects[i];
            if (!wanted(*object) || isPlane(*object))
                continue;
            btVector3 lo, hi, boxNormal;
            object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
            btScalar within = nearest.m_closestHitFraction;
            if (!btRayAabb(origin, to, lo, hi, within, boxNormal))
                continue;
            btCollisionWorld::rayTestSingle(fromPose, toPose, object,
                                            object->getCollisionShape(),
                                            object->getWorldTransform(), nearest);
        }
        if (nearest.m_collisionObject) {
            bestObject = nearest.m_collisionObject;
            best *= nearest.m_closestHitFraction;
            bestNormal = nearest.normal;
            bestPart = nearest.part;
            bestIndex = nearest.index;
        }
    }
    if (!bestObject)
        best = maxDist;

    // Planes exactly: Bullet would cut them into two triangles as wide as the segment.
    for (int i = 0; i < objects.size(); ++i) {
        const btCollisionObject& object = *objects[i];
        if (!wanted(object) || !isPlane(object))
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
        if (distance <= best) {
            best = distance;
            bestObject = &object;
            bestNormal = normal;
            bestPart = bestIndex = 0;
        }
    }
    if (!bestObject)
        return nullptr;

    const auto& actor = *static_cast<const ActorImpl*>(bestObject->getUserPointer());
    const btCollisionShape* hitShape = bestObject->getCollisionShape();
    if (hitShape->isCompound() && bestPart == -1) {
        const auto& compound = static_cast<const btCompoundShape&>(*hitShape);
        if (bestIndex >= 0 && bestIndex < compound.getNumChildShapes())
            hitShape = compound.getChildShape(bestIndex);
    }
    hit.shape = shapeOf(actor, hitShape);
    hit.distance = best;
    hit.worldImpact = toNx(origin + direction * best);
    hit.worldNormal = bestNormal.fuzzyZero() ? NxVec3() : toNx(bestNormal.normalized());
    hit.faceID = hit.shape && hit.shape->getType() == NX_SHAPE_MESH && bestIndex >= 0
                     ? static_cast<NxU32>(bestIndex)
                     : 0;
    return hit.shape;
}

} // namespace nx
