#include "nx/src/Collision.h"

#include "nx/src/Actor.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace nx {

BoxPlaneCollision::BoxPlaneCollision(const btCollisionAlgorithmConstructionInfo& info,
                                     const btCollisionObjectWrapper* body0,
                                     const btCollisionObjectWrapper* body1, bool swapped)
    : btActivatingCollisionAlgorithm(info, body0, body1), swapped_(swapped)
{
    const btCollisionObject* box = (swapped ? body1 : body0)->getCollisionObject();
    const btCollisionObject* plane = (swapped ? body0 : body1)->getCollisionObject();
    if (m_dispatcher->needsCollision(box, plane))
        manifold_ = m_dispatcher->getNewManifold(box, plane);
}

BoxPlaneCollision::~BoxPlaneCollision()
{
    if (manifold_)
        m_dispatcher->releaseManifold(manifold_);
}

void BoxPlaneCollision::processCollision(const btCollisionObjectWrapper* body0,
                                         const btCollisionObjectWrapper* body1,
                                         const btDispatcherInfo&, btManifoldResult* result)
{
    if (!manifold_)
        return;
    const btCollisionObjectWrapper* boxWrap = swapped_ ? body1 : body0;
    const btCollisionObjectWrapper* planeWrap = swapped_ ? body0 : body1;
    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    const auto* plane = static_cast<const btStaticPlaneShape*>(planeWrap->getCollisionShape());
    const btTransform& planeToWorld = planeWrap->getWorldTransform();
    const btVector3 normal = planeToWorld.getBasis() * plane->getPlaneNormal();
    const btScalar offset = plane->getPlaneConstant() +
                            normal.dot(planeToWorld.getOrigin());
    const btTransform& boxToWorld = boxWrap->getWorldTransform();
    const btVector3 h = box->getHalfExtentsWithMargin();

    // The corners from the lowest up; the manifold keeps at most four, and ties keep the
    // corner order, so equal corners always arrive in the same order.
    struct Corner {
        btVector3 point;
        btScalar distance;
    };
    Corner corners[8];
    for (int i = 0; i < 8; ++i) {
        const btVector3 local(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(),
                              i & 4 ? h.z() : -h.z());
        corners[i].point = boxToWorld * local;
        corners[i].distance = normal.dot(corners[i].point) - offset;
    }
    std::stable_sort(corners, corners + 8, [](const Corner& a, const Corner& b) {
        return a.distance < b.distance;
    });

    result->setPersistentManifold(manifold_);
    const btScalar threshold = manifold_->getContactBreakingThreshold();
    constexpr int kMostContacts = 4;
    for (int i = 0; i < kMostContacts && corners[i].distance < threshold; ++i) {
        // The point on the plane below the corner; the manifold's body 1 is the plane.
        const btVector3 onPlane = corners[i].point - normal * corners[i].distance;
        result->addContactPoint(normal, onPlane, corners[i].distance);
    }
    if (manifold_->getNumContacts())
        result->refreshContactPoints();
}

void BoxPlaneCollision::getAllContactManifolds(btManifoldArray& manifolds)
{
    if (manifold_)
        manifolds.push_back(manifold_);
}

btCollisionAlgorithm* BoxPlaneCollision::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
    const btCollisionObjectWrapper* body1)
{
    void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BoxPlaneCollision));
    return new (memory) BoxPlaneCollision(info, body0, body1, m_swapped);
}

BoxTriangleCollision::BoxTriangleCollision(const btCollisionAlgorithmConstructionInfo& info,
                                           const btCollisionObjectWrapper* body0,
                                           const btCollisionObjectWrapper* body1, bool swapped,
                                           btCollisionAlgorithmCreateFunc& fallback)
    : btActivatingCollisionAlgorithm(info, body0, body1), swapped_(swapped)
{
    btCollisionAlgorithmConstructionInfo fallbackInfo = info;
    fallback_ = fallback.CreateCollisionAlgorithm(fallbackInfo, body0, body1);
}

BoxTriangleCollision::~BoxTriangleCollision()
{
    fallback_->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(fallback_);
}

void BoxTriangleCollision::processCollision(const btCollisionObjectWrapper* body0,
                                            const btCollisionObjectWrapper* body1,
                                            const btDispatcherInfo& dispatch,
                                            btManifoldResult* result)
{
    const btCollisionObjectWrapper* boxWrap = swapped_ ? body1 : body0;
    const btCollisionObjectWrapper* triangleWrap = swapped_ ? body0 : body1;
    if (!result->getPersistentManifold() || !addFaceContacts(boxWrap, triangleWrap, *result))
        fallback_->processCollision(body0, body1, dispatch, result);
}

namespace {

// The most points a box face clipped by a triangle can have (four corners, one more for
// each of the three edges).
constexpr int kMostFacePoints = 8;

// The triangle's normal must also be the axis of least overlap against the box's own axes:
// a box resting on a ledge lies flat against the ledge's wall too, but overlaps the wall's
// triangle least along its own vertical axis (the contact is the wall's top edge), and
// clipping its face against that wall would report a deep, false contact.
bool leastOverlapAlongNormal(const btMatrix3x3& axes, const btVector3& h,
                             const btVector3& centreOfBox, const btVector3 corner[3],
                             const btVector3& normal)
{
    btScalar reach = 0;
    for (int k = 0; k < 3; ++k)
        reach += h[k] * std::fabs(axes.getColumn(k).dot(normal));
    const btScalar overlapAlongNormal = reach - normal.dot(centreOfBox - corner[0]);
    constexpr btScalar kOverlapTolerance = 1e-3f;
    for (int k = 0; k < 3; ++k) {
        const btVector3 axis = axes.getColumn(k);
        btScalar lo = axis.dot(corner[0] - centreOfBox), hi = lo;
        for (int i = 1; i < 3; ++i) {
            const btScalar t = axis.dot(corner[i] - centreOfBox);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        const btScalar overlap = std::min(h[k] - lo, hi + h[k]);
        if (overlap + kOverlapTolerance < overlapAlongNormal)
            return false;
    }
    return true;
}

// Clips the polygon of `count` points by the triangle's three edge planes
// (Sutherland-Hodgman), each facing inward; returns the points kept.
int clipByTriangle(const btVector3 corner[3], const btVector3& normal,
                   btVector3 polygon[kMostFacePoints], int count)
{
    for (int e = 0; e < 3 && count > 0; ++e) {
        const btVector3& p = corner[e];
        const btVector3& q = corner[(e + 1) % 3];
        btVector3 inward = normal.cross(q - p);
        if (inward.dot(corner[(e + 2) % 3] - p) < 0)
            inward = -inward;
        btVector3 clipped[kMostFacePoints];
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            const btVector3& a = polygon[i];
            const btVector3& b = polygon[(i + 1) % count];
            const btScalar da = inward.dot(a - p), db = inward.dot(b - p);
            if (da >= 0 && kept < kMostFacePoints)
                clipped[kept++] = a;
            if ((da >= 0) != (db >= 0) && kept < kMostFacePoints)
                clipped[kept++] = a + (b - a) * (da / (da - db));
        }
        count = kept;
        for (int i = 0; i < count; ++i)
            polygon[i] = clipped[i];
    }
    return count;
}

} // namespace

bool BoxTriangleCollision::addFaceContacts(const btCollisionObjectWrapper* boxWrap,
                                           const btCollisionObjectWrapper* triangleWrap,
                                           btManifoldResult& result)
{
    // A face counts as flat on the triangle within this angle (about 8 degrees); a box
    // tilted further meets it with an edge or a corner, which the fallback handles.
    constexpr btScalar kFlatCosine = 0.99f;

    const auto* triangle = static_cast<const btTriangleShape*>(triangleWrap->getCollisionShape());
    const btTransform& triangleToWorld = triangleWrap->getWorldTransform();
    const btVector3 corner[3] = {triangleToWorld * triangle->m_vertices1[0],
                                 triangleToWorld * triangle->m_vertices1[1],
                                 triangleToWorld * triangle->m_vertices1[2]};
    btVector3 normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
    if (normal.length2() < SIMD_EPSILON)
        return false;
    normal.normalize();
    const btTransform& boxToWorld = boxWrap->getWorldTransform();
    // The side of the triangle the box is on.
    if (normal.dot(boxToWorld.getOrigin() - corner[0]) < 0)
        normal = -normal;

    const btMatrix3x3& axes = boxToWorld.getBasis();
    int faceAxis = 0;
    btScalar best = 0;
    for (int k = 0; k < 3; ++k) {
        const btScalar c = std::fabs(axes.getColumn(k).dot(normal));
        if (c > best) {
            best = c;
            faceAxis = k;
        }
    }
    if (best < kFlatCosine)
        return false;

    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    const btVector3 h = box->getHalfExtentsWithMargin();
    if (!leastOverlapAlongNormal(axes, h, boxToWorld.getOrigin(), corner, normal))
        return false;

    // The box's face that looks at the triangle, as a polygon in world space.
    const int u = (faceAxis + 1) % 3, v = (faceAxis + 2) % 3;
    const btScalar side = axes.getColumn(faceAxis).dot(normal) > 0 ? -1 : 1;
    const btVector3 centre =
        boxToWorld.getOrigin() + axes.getColumn(faceAxis) * (side * h[faceAxis]);
    const btVector3 du = axes.getColumn(u) * h[u], dv = axes.getColumn(v) * h[v];
    btVector3 polygon[kMostFacePoints] = {centre - du - dv, centre + du - dv,
                                          centre + du + dv, centre - du + dv};
    const int count = clipByTriangle(corner, normal, polygon, 4);

    const btScalar threshold = result.getPersistentManifold()->getContactBreakingThreshold();
    for (int i = 0; i < count; ++i) {
        const btScalar distance = normal.dot(polygon[i] - corner[0]);
        if (distance < threshold)
            result.addContactPoint(normal, polygon[i] - normal * distance, distance);
    }
    return true;
}

void BoxTriangleCollision::getAllContactManifolds(btManifoldArray& manifolds)
{
    fallback_->getAllContactManifolds(manifolds);
}

btCollisionAlgorithm* BoxTriangleCollision::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
    const btCollisionObjectWrapper* body1)
{
    void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BoxTriangleCollision));
    return new (memory) BoxTriangleCollision(info, body0, body1, m_swapped, *fallback);
}

CollisionConfiguration::CollisionConfiguration()
{
    planeBox_.m_swapped = true;
    triangleBox_.m_swapped = true;
    boxTriangle_.fallback = m_convexConvexCreateFunc;
    triangleBox_.fallback = m_convexConvexCreateFunc;
}

CollisionConfiguration::~CollisionConfiguration() = default;

btCollisionAlgorithmCreateFunc* CollisionConfiguration::getCollisionAlgorithmCreateFunc(
    int proxyType0, int proxyType1)
{
    if (proxyType0 == BOX_SHAPE_PROXYTYPE && proxyType1 == STATIC_PLANE_PROXYTYPE)
        return &boxPlane_;
    if (proxyType0 == STATIC_PLANE_PROXYTYPE && proxyType1 == BOX_SHAPE_PROXYTYPE)
        return &planeBox_;
    if (proxyType0 == BOX_SHAPE_PROXYTYPE && proxyType1 == TRIANGLE_SHAPE_PROXYTYPE)
        return &boxTriangle_;
    if (proxyType0 == TRIANGLE_SHAPE_PROXYTYPE && proxyType1 == BOX_SHAPE_PROXYTYPE)
        return &triangleBox_;
    return btDefaultCollisionConfiguration::getCollisionAlgorithmCreateFunc(proxyType0,
                                                                           proxyType1);
}

namespace {

// The closed SDK averages the two materials' coefficients; Bullet multiplies them.
// Objects of other Bullet worlds in the process keep Bullet's own rule.
btScalar combineFriction(const btCollisionObject* a, const btCollisionObject* b)
{
    if (isOurs(a) && isOurs(b))
        return (a->getFriction() + b->getFriction()) / 2;
    constexpr btScalar kBulletMaxFriction = 10;
    return btClamped(a->getFriction() * b->getFriction(), -kBulletMaxFriction,
                     kBulletMaxFriction);
}

btScalar combineRestitution(const btCollisionObject* a, const btCollisionObject* b)
{
    if (isOurs(a) && isOurs(b))
        return (a->getRestitution() + b->getRestitution()) / 2;
    return a->getRestitution() * b->getRestitution();
}

// Without this a box sliding over the shared edge of two coplanar triangles is kicked by
// the edge's normal. Either side may be the mesh; the utility ignores a non-mesh side.
bool adjustInternalEdges(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0,
                         int part0, int index0, const btCollisionObjectWrapper* wrap1,
                         int part1, int index1)
{
    if (isOurs(wrap0->getCollisionObject()) && isOurs(wrap1->getCollisionObject())) {
        btAdjustInternalEdgeContacts(point, wrap0, wrap1, part0, index0);
        btAdjustInternalEdgeContacts(point, wrap1, wrap0, part1, index1);
    }
    return true;
}

} // namespace

void installBulletCallbacks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gCalculateCombinedFrictionCallback = combineFriction;
        gCalculateCombinedRestitutionCallback = combineRestitution;
        gContactAddedCallback = adjustInternalEdges;
    });
}

} // namespace nx
