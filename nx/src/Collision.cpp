#include "nx/src/Collision.h"

#include "nx/src/Actor.h"
#include "nx/src/Assert.h"
#include "nx/src/BoxBox.h"
#include "nx/src/BoxTriangle.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace nx {

namespace {

// The most any point of the box has moved between two of its poses seen from the other body:
// its centre's move, and for each axis its turn times the box's reach along it.
btScalar farthestMove(const btTransform& from, const btTransform& to, const btVector3& half)
{
    btScalar move = (to.getOrigin() - from.getOrigin()).length();
    for (int k = 0; k < 3; ++k)
        move += half[k] * (to.getBasis().getColumn(k) - from.getBasis().getColumn(k)).length();
    return move;
}

// A box face within 2.5 degrees of a surface it approaches: its corners are at most 1.7
// units of a crate apart in height (the cosine of the angle between their normals).
constexpr btScalar kFlatFaceCosine = 0.999f;
// ... and falling onto it faster than this (units/s): landing, not struck from above while
// it rests there (then its corners hold it, each a constraint of its own).
constexpr btScalar kLandingSpeed = 10;

// How fast `object` moves against `normal`.
btScalar approachSpeed(const btCollisionObject* object, const btVector3& normal)
{
    const btRigidBody* body = btRigidBody::upcast(object);
    return body ? -body->getLinearVelocity().dot(normal) : 0;
}

// The centre of the box's face that looks most against `normal` (towards what it meets),
// and in `alignment` the cosine between the face's normal and -normal.
btVector3 faceCentreAgainst(const btTransform& boxToWorld, const btVector3& half,
                            const btVector3& normal, btScalar& alignment)
{
    int k = 0;
    for (int m = 1; m < 3; ++m)
        if (std::fabs(boxToWorld.getBasis().getColumn(m).dot(normal)) >
            std::fabs(boxToWorld.getBasis().getColumn(k).dot(normal)))
            k = m;
    const btVector3 axis = boxToWorld.getBasis().getColumn(k);
    alignment = std::fabs(axis.dot(normal));
    return boxToWorld.getOrigin() - axis * (axis.dot(normal) > 0 ? half[k] : -half[k]);
}

// Round-off in the narrowphase's own tests, in scene units: a gap counts only beyond it.
constexpr btScalar kGapSafety = 0.01f;

} // namespace

bool SeparationCache::stillApart(const btTransform& boxToWorld, const btTransform& otherToWorld,
                                 const btVector3& half, btScalar margin) const
{
    return gap_ > margin &&
           farthestMove(last_, otherToWorld.inverseTimes(boxToWorld), half) < gap_ - margin;
}

void SeparationCache::remember(const btTransform& boxToWorld, const btTransform& otherToWorld,
                               btScalar gap)
{
    last_ = otherToWorld.inverseTimes(boxToWorld);
    gap_ = gap - kGapSafety;
}

namespace {

// A body's motion over a step, as speculativeDistance needs it: its velocity, what its
// forces add to it within the step, and how fast its farthest point turns about its centre.
struct Motion {
    btVector3 velocity{0, 0, 0};
    btVector3 gain{0, 0, 0};
    btScalar turnSpeed = 0;
};

Motion motionOf(const btCollisionObject* object, btScalar timeStep)
{
    Motion motion;
    const btRigidBody* body = btRigidBody::upcast(object);
    if (!body || object->isStaticObject())
        return motion;
    const btCollisionShape* shape = body->getCollisionShape();
    const btScalar radius =
        shape->getShapeType() == BOX_SHAPE_PROXYTYPE
            ? static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin().length()
            : shape->getAngularMotionDisc();
    motion.velocity = body->getLinearVelocity();
    motion.gain = body->getTotalForce() * (body->getInvMass() * timeStep);
    motion.turnSpeed = body->getAngularVelocity().length() * radius;
    return motion;
}

} // namespace

btScalar speculativeDistance(const btCollisionObject* a, const btCollisionObject* b,
                             btScalar timeStep, btScalar threshold)
{
    // The relative motion: two crates falling side by side close on each other only by
    // their turns, however fast they fall.
    const Motion ma = motionOf(a, timeStep), mb = motionOf(b, timeStep);
    const btScalar reach = ((ma.velocity - mb.velocity).length() + (ma.gain - mb.gain).length() +
                            ma.turnSpeed + mb.turnSpeed) *
                           timeStep;
    // Not a number (a body's velocity gone wrong) looks no further than at rest.
    if (!(reach > threshold))
        return threshold;
    return std::min(reach, std::max(threshold, kMostSpeculativeDistance));
}

btScalar OwnManifoldCollision::lookAhead(const btCollisionObject* box,
                                         const btCollisionObject* other,
                                         const btDispatcherInfo& dispatch) const
{
    return speculativeDistance(box, other, dispatch.m_timeStep, threshold_);
}

void OwnManifoldCollision::dropSpeculative()
{
    for (int j = manifold_->getNumContacts() - 1; j >= 0; --j)
        if (manifold_->getContactPoint(j).getDistance() > threshold_)
            manifold_->removeContactPoint(j);
}

void OwnManifoldCollision::addSpeculative(btPersistentManifold& manifold,
                                          const btVector3& normal, const btVector3& onOther,
                                          btScalar distance)
{
    if (manifold.getNumContacts() >= MANIFOLD_CACHE_SIZE)
        return;
    const btCollisionObject* box = manifold.getBody0();
    const btCollisionObject* other = manifold.getBody1();
    const btVector3 onBox = onOther + normal * distance;
    btManifoldPoint point(box->getWorldTransform().invXform(onBox),
                          other->getWorldTransform().invXform(onOther), normal, distance);
    point.m_positionWorldOnA = onBox;
    point.m_positionWorldOnB = onOther;
    point.m_combinedFriction = gCalculateCombinedFrictionCallback(box, other);
    point.m_combinedRestitution = gCalculateCombinedRestitutionCallback(box, other);
    manifold.addManifoldPoint(point, true);
}

OwnManifoldCollision::~OwnManifoldCollision()
{
    if (manifold_)
        m_dispatcher->releaseManifold(manifold_);
}

void OwnManifoldCollision::getAllContactManifolds(btManifoldArray& manifolds)
{
    if (manifold_)
        manifolds.push_back(manifold_);
}

void OwnManifoldCollision::openManifold(const btCollisionObject* box,
                                        const btCollisionObject* other)
{
    if (!m_dispatcher->needsCollision(box, other))
        return;
    manifold_ = m_dispatcher->getNewManifold(box, other);
    threshold_ = manifold_->getContactBreakingThreshold();
}

BoxPlaneCollision::BoxPlaneCollision(const btCollisionAlgorithmConstructionInfo& info,
                                     const btCollisionObjectWrapper* body0,
                                     const btCollisionObjectWrapper* body1, bool swapped)
    : OwnManifoldCollision(info, body0, body1), swapped_(swapped)
{
    openManifold((swapped ? body1 : body0)->getCollisionObject(),
                 (swapped ? body0 : body1)->getCollisionObject());
}

void BoxPlaneCollision::processCollision(const btCollisionObjectWrapper* body0,
                                         const btCollisionObjectWrapper* body1,
                                         const btDispatcherInfo& dispatch,
                                         btManifoldResult* result)
{
    if (!manifold_)
        return;
    const btCollisionObjectWrapper* boxWrap = swapped_ ? body1 : body0;
    const btCollisionObjectWrapper* planeWrap = swapped_ ? body0 : body1;
    result->setPersistentManifold(manifold_);
    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    const btScalar threshold =
        lookAhead(boxWrap->getCollisionObject(), planeWrap->getCollisionObject(), dispatch);
    if (apart_.stillApart(boxWrap->getWorldTransform(), planeWrap->getWorldTransform(),
                          box->getHalfExtentsWithMargin(), threshold)) {
        if (manifold_->getNumContacts())
            result->refreshContactPoints();
        return;
    }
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

    apart_.remember(boxToWorld, planeToWorld, corners[0].distance);
    constexpr int kMostContacts = 4;
    // Still clear of the plane, the points are speculative. A face that arrives flat is met
    // at its centre alone, for the step it lands in: met at its corners, the first one's
    // impulse tips it, friction shoves it sideways before the others answer, and the bounce
    // (restitution, point by point) sets it spinning. The next step's corners, now
    // touching, hold it. Any other box gets its lowest four corners, so a crate arriving on
    // a corner or an edge is stopped there and turns about it. Speculative points are made
    // afresh each step; touching ones are matched from step to step and keep their
    // impulses.
    const bool apart = corners[0].distance > threshold_;
    if (apart)
        manifold_->clearManifold();
    else
        dropSpeculative();
    bool centred = false;
    btVector3 centre(0, 0, 0);
    btScalar centreDistance = 0;
    if (apart) {
        btScalar alignment = 0;
        centre = faceCentreAgainst(boxToWorld, h, normal, alignment);
        centreDistance = normal.dot(centre) - offset;
        centred = alignment > kFlatFaceCosine && centreDistance < threshold &&
                  approachSpeed(boxWrap->getCollisionObject(), normal) > kLandingSpeed;
    }
    int count = 0;
    while (!centred && count < kMostContacts && corners[count].distance < threshold)
        ++count;
    for (int i = 0; i < count && corners[i].distance <= threshold_; ++i) {
        // The point on the plane below the corner; the manifold's body 1 is the plane.
        const btVector3 onPlane = corners[i].point - normal * corners[i].distance;
        result->addContactPoint(normal, onPlane, corners[i].distance);
    }
    if (manifold_->getNumContacts())
        result->refreshContactPoints();
    if (centred)
        addSpeculative(*manifold_, normal, centre - normal * centreDistance, centreDistance);
    for (int i = 0; i < count; ++i)
        if (corners[i].distance > threshold_)
            addSpeculative(*manifold_, normal,
                           corners[i].point - normal * corners[i].distance, corners[i].distance);
}

BoxTriangleCollision::BoxTriangleCollision(const btCollisionAlgorithmConstructionInfo& info,
                                           const btCollisionObjectWrapper* body0,
                                           const btCollisionObjectWrapper* body1)
    : OwnManifoldCollision(info, body0, body1)
{
}

namespace {

// A triangle of `meshShape` in world space, with its edges when the shape is one of our
// cooked meshes'; every edge a real one, two-sided, otherwise (a dynamic mesh's triangle, or
// another world's mesh).
void contactTriangle(const btCollisionShape* meshShape, const btTransform& meshToWorld,
                     const btVector3 local[3], int index, ContactTriangle& triangle)
{
    for (int i = 0; i < 3; ++i)
        triangle.corner[i] = meshToWorld * local[i];
    if (!meshShape || meshShape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE ||
        !meshShape->getUserPointer() || index < 0)
        return;
    const MeshEdges& edges =
        static_cast<const TriangleMeshImpl*>(meshShape->getUserPointer())->edges();
    const auto t = static_cast<std::size_t>(index);
    if (3 * t + 2 >= edges.kinds.size())
        return;
    for (int e = 0; e < 3; ++e) {
        triangle.edge[e] = edges.kinds[3 * t + e];
        const float* n = &edges.neighbourNormals[9 * t + 3 * e];
        triangle.neighbourNormal[e] = meshToWorld.getBasis() * btVector3(n[0], n[1], n[2]);
        triangle.cornerKinds[e] = edges.cornerKinds[3 * t + e];
    }
    triangle.oneSided = edges.closedOutward;
}

// Gathers the box's contacts with every triangle the mesh's tree reports.
class TriangleGatherer final : public btTriangleCallback {
public:
    TriangleGatherer(const btTransform& boxToWorld, const btVector3& half,
                     const btTransform& meshToWorld, const btCollisionShape& mesh,
                     btScalar margin, std::vector<BoxMeshPoint>& points)
        : boxToWorld_(boxToWorld), half_(half), meshToWorld_(meshToWorld), mesh_(mesh),
          margin_(margin), points_(points)
    {
    }

    void processTriangle(btVector3* triangle, int, int index) override
    {
        ContactTriangle seen;
        contactTriangle(&mesh_, meshToWorld_, triangle, index, seen);
        BoxTriangleContact contact;
        if (!collideBoxTriangle(boxToWorld_, half_, seen, margin_, contact))
            return;
        for (int i = 0; i < contact.count; ++i)
            points_.push_back({contact.normal, contact.points[i], contact.distances[i]});
    }

private:
    const btTransform& boxToWorld_;
    const btVector3& half_;
    const btTransform& meshToWorld_;
    const btCollisionShape& mesh_;
    btScalar margin_;
    std::vector<BoxMeshPoint>& points_;
};

} // namespace

BoxBoxCollision::BoxBoxCollision(const btCollisionAlgorithmConstructionInfo& info,
                                 const btCollisionObjectWrapper* body0,
                                 const btCollisionObjectWrapper* body1)
    : OwnManifoldCollision(info, body0, body1)
{
    openManifold(body0->getCollisionObject(), body1->getCollisionObject());
}

void BoxBoxCollision::processCollision(const btCollisionObjectWrapper* body0,
                                       const btCollisionObjectWrapper* body1,
                                       const btDispatcherInfo& dispatch, btManifoldResult*)
{
    if (!manifold_)
        return;
    const btCollisionObject* object0 = body0->getCollisionObject();
    const btCollisionObject* object1 = body1->getCollisionObject();
    NX_ASSERT(manifold_->getBody0() == object0 && manifold_->getBody1() == object1);
    const auto* box0 = static_cast<const btBoxShape*>(body0->getCollisionShape());
    const auto* box1 = static_cast<const btBoxShape*>(body1->getCollisionShape());
    const btTransform& a = body0->getWorldTransform();
    const btTransform& b = body1->getWorldTransform();
    const btVector3 half0 = box0->getHalfExtentsWithMargin();
    // Points up to as far apart as the boxes may close within the step are kept, for the
    // solver to close the gap exactly.
    const btScalar speculative = lookAhead(object0, object1, dispatch);
    // Still farther apart than that: no point to keep.
    if (apart_.stillApart(a, b, half0, speculative)) {
        if (manifold_->getNumContacts())
            manifold_->clearManifold();
        lastAxis_ = -1;
        return;
    }
    BoxBoxContact contact;
    const bool touching = collideBoxBox(a, half0, b, box1->getHalfExtentsWithMargin(),
                                        speculative, contact, lastAxis_);
    apart_.remember(a, b, contact.separation);
    lastAxis_ = touching ? contact.axisIndex : -1;
    // Ahead of the threshold at rest, only what the boxes can close along the contact's
    // normal within the step: two crates sliding past each other, or drawing apart, keep no
    // points ahead, which would join them into one island and keep a settling pile awake.
    if (touching) {
        const Motion m0 = motionOf(object0, dispatch.m_timeStep);
        const Motion m1 = motionOf(object1, dispatch.m_timeStep);
        const btScalar closing =
            std::fmax(btScalar(0), -(m0.velocity - m1.velocity + m0.gain - m1.gain)
                                        .dot(contact.normal)) +
            m0.turnSpeed + m1.turnSpeed;
        const btScalar ahead = std::fmax(threshold_, closing * dispatch.m_timeStep);
        int kept = 0;
        for (int i = 0; i < contact.count; ++i)
            if (contact.distances[i] <= ahead) {
                contact.points[kept] = contact.points[i];
                contact.distances[kept] = contact.distances[i];
                contact.ids[kept++] = contact.ids[i];
            }
        contact.count = kept;
    }
    // Still apart, a whole face arriving flat on a face (within 2.5 degrees) faster than a
    // landing: the patch's middle alone, as against a plane (BoxPlaneCollision says why); a
    // crate thrown at another would otherwise meet it at one corner first, pitch up and
    // lift what stands on the one it hit.
    if (touching && contact.count == kMostManifoldPoints &&
        contact.axis != BoxBoxContact::Axis::Edges) {
        btScalar nearest = contact.distances[0], farthest = nearest, distance = 0;
        btVector3 middle(0, 0, 0);
        for (int i = 0; i < contact.count; ++i) {
            nearest = std::fmin(nearest, contact.distances[i]);
            farthest = std::fmax(farthest, contact.distances[i]);
            middle += contact.points[i] / static_cast<btScalar>(contact.count);
            distance += contact.distances[i] / static_cast<btScalar>(contact.count);
        }
        // The most two corners of a face within 2.5 degrees of flat lie apart in height.
        const btScalar flatSpread =
            2 * std::sqrt(1 - kFlatFaceCosine * kFlatFaceCosine) * half0.length();
        const btScalar closing = approachSpeed(object0, contact.normal) -
                                 approachSpeed(object1, contact.normal);
        if (nearest > threshold_ && farthest - nearest <= flatSpread &&
            closing > kLandingSpeed) {
            contact.points[0] = middle;
            contact.distances[0] = distance;
            contact.count = 1;
        }
    }

    // This step's points replace the last step's in their places; a point made by the same
    // features as one of those keeps its impulses, to start the solver from.
    const int count = touching ? contact.count : 0;
    const int before = manifold_->getNumContacts();
    struct Kept {
        int id;
        btScalar normal, lateral1, lateral2, distance;
        int lifeTime;
    } kept[MANIFOLD_CACHE_SIZE];
    for (int j = 0; j < before; ++j) {
        const btManifoldPoint& old = manifold_->getContactPoint(j);
        kept[j] = {old.m_index0, old.m_appliedImpulse, old.m_appliedImpulseLateral1,
                   old.m_appliedImpulseLateral2, old.getDistance(), old.m_lifeTime};
    }
    const btScalar friction = gCalculateCombinedFrictionCallback(object0, object1);
    const btScalar restitution = gCalculateCombinedRestitutionCallback(object0, object1);
    for (int i = 0; i < count; ++i) {
        const btVector3& onB = contact.points[i];
        const btVector3 onA = onB + contact.normal * contact.distances[i];
        const int id = static_cast<int>(contact.ids[i]);
        if (i >= before)
            manifold_->addManifoldPoint(btManifoldPoint(), true);
        btManifoldPoint& point = manifold_->getContactPoint(i);
        point.m_localPointA = a.invXform(onA);
        point.m_localPointB = b.invXform(onB);
        point.m_positionWorldOnA = onA;
        point.m_positionWorldOnB = onB;
        point.m_normalWorldOnB = contact.normal;
        point.m_distance1 = contact.distances[i];
        point.m_combinedFriction = friction;
        point.m_combinedRestitution = restitution;
        point.m_index0 = id;
        point.m_appliedImpulse = 0;
        point.m_appliedImpulseLateral1 = 0;
        point.m_appliedImpulseLateral2 = 0;
        point.m_lifeTime = 0;
        for (int j = 0; j < before; ++j) {
            // A point that was still apart (speculative) hands nothing on: its impulse, an
            // impact's, given again to the next step's touching point would kick it.
            if (kept[j].id != id || kept[j].distance > threshold_)
                continue;
            point.m_appliedImpulse = kept[j].normal;
            point.m_appliedImpulseLateral1 = kept[j].lateral1;
            point.m_appliedImpulseLateral2 = kept[j].lateral2;
            point.m_lifeTime = kept[j].lifeTime + 1;
            break;
        }
    }
    for (int j = before - 1; j >= count; --j)
        manifold_->removeContactPoint(j);
}

BoxMeshCollision::BoxMeshCollision(const btCollisionAlgorithmConstructionInfo& info,
                                   const btCollisionObjectWrapper* body0,
                                   const btCollisionObjectWrapper* body1, bool swapped)
    : OwnManifoldCollision(info, body0, body1), swapped_(swapped)
{
    const btCollisionObject* box = (swapped ? body1 : body0)->getCollisionObject();
    const btCollisionObject* mesh = (swapped ? body0 : body1)->getCollisionObject();
    openManifold(box, mesh);
    if (manifold_)
        for (btPersistentManifold*& other : others_)
            other = m_dispatcher->getNewManifold(box, mesh);
}

BoxMeshCollision::~BoxMeshCollision()
{
    for (btPersistentManifold* other : others_)
        if (other)
            m_dispatcher->releaseManifold(other);
}

void BoxMeshCollision::getAllContactManifolds(btManifoldArray& manifolds)
{
    OwnManifoldCollision::getAllContactManifolds(manifolds);
    for (btPersistentManifold* other : others_)
        if (other)
            manifolds.push_back(other);
}

void BoxMeshCollision::processCollision(const btCollisionObjectWrapper* body0,
                                        const btCollisionObjectWrapper* body1,
                                        const btDispatcherInfo& dispatch,
                                        btManifoldResult* result)
{
    if (!manifold_)
        return;
    const btCollisionObjectWrapper* boxWrap = swapped_ ? body1 : body0;
    const btCollisionObjectWrapper* meshWrap = swapped_ ? body0 : body1;
    result->setPersistentManifold(manifold_);
    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    const auto* mesh = static_cast<const btConcaveShape*>(meshWrap->getCollisionShape());
    const btTransform& boxToWorld = boxWrap->getWorldTransform();
    const btTransform& meshToWorld = meshWrap->getWorldTransform();
    const btVector3 half = box->getHalfExtentsWithMargin();
    const btScalar margin =
        lookAhead(boxWrap->getCollisionObject(), meshWrap->getCollisionObject(), dispatch);

    // The box's bounds in the mesh's frame, grown by the margin, ask the tree for triangles.
    btVector3 lo, hi;
    box->getAabb(meshToWorld.inverseTimes(boxToWorld), lo, hi);
    const btVector3 grow(margin, margin, margin);
    points_.clear();
    TriangleGatherer gatherer(boxToWorld, half, meshToWorld, *mesh, margin, points_);
    mesh->processAllTriangles(&gatherer, lo - grow, hi + grow);

    // The points in groups by their normal, nearest first: each joins the first group whose
    // normal is within about 25 degrees of its own; the last group takes all that are
    // left. The first group's points within the pair's threshold at rest hold the box up:
    // the pair's manifold keeps them, matched from step to step, with that group's
    // speculative ones (a fast box's, looking ahead) where there is room. The other groups
    // (a wall the box slides or flies into beside the floor, a second wall) each have a
    // manifold of their own, made afresh each step, so that a crate sliding over the floor
    // of a mesh into one of its walls keeps both its corners on the floor and its points on
    // the wall.
    constexpr btScalar kSameGroupCosine = 0.9f;
    std::stable_sort(points_.begin(), points_.end(),
                     [](const BoxMeshPoint& p, const BoxMeshPoint& q) {
                         return p.distance < q.distance;
                     });
    btVector3 groupNormal[kMeshGroups];
    int groups = 0;
    groupOf_.resize(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        int g = 0;
        while (g < groups && !(points_[i].normal.dot(groupNormal[g]) > kSameGroupCosine))
            ++g;
        if (g == groups && groups < kMeshGroups)
            groupNormal[groups++] = points_[i].normal;
        groupOf_[i] = static_cast<unsigned char>(std::min(g, kMeshGroups - 1));
    }
    grouped_.clear();
    int groupStart[kMeshGroups + 1] = {};
    for (int g = 0; g < kMeshGroups; ++g) {
        groupStart[g] = static_cast<int>(grouped_.size());
        for (std::size_t i = 0; i < points_.size(); ++i)
            if (groupOf_[i] == g)
                grouped_.push_back(points_[i]);
    }
    groupStart[kMeshGroups] = static_cast<int>(grouped_.size());

    // The first group: nearest first, so its touching points lead.
    BoxMeshPoint* const first = grouped_.data();
    int touching = 0;
    while (touching < groupStart[1] && first[touching].distance <= threshold_)
        ++touching;
    const int held = reduceBoxMeshPoints(first, touching);
    BoxMeshPoint* const aheadPoints = first + touching;
    int ahead = reduceBoxMeshPoints(aheadPoints, groupStart[1] - touching);
    // Nothing touching yet, and a box face arriving flat on a flat patch: its centre
    // alone, over the patch, as on a plane (BoxPlaneCollision::processCollision says
    // why). A corner dips at most 1.7 units before the next step's points hold it.
    if (held == 0 && ahead == kMostBoxTrianglePoints &&
        approachSpeed(boxWrap->getCollisionObject(), aheadPoints[0].normal) > kLandingSpeed) {
        const btVector3 n = aheadPoints[0].normal;
        btScalar alignment = 0;
        const btVector3 centre = faceCentreAgainst(boxToWorld, half, n, alignment);
        bool flat = alignment > kFlatFaceCosine;
        for (int i = 1; i < ahead; ++i)
            flat = flat && aheadPoints[i].normal.dot(n) > kFlatFaceCosine;
        const btScalar distance = n.dot(centre - aheadPoints[0].point);
        const btVector3 below = centre - n * distance;
        // Only over the patch: within a triangle of three of its four points.
        bool over = false;
        for (int skip = 0; skip < 4 && !over; ++skip) {
            const btVector3* t[3];
            for (int i = 0, j = 0; i < 4; ++i)
                if (i != skip)
                    t[j++] = &aheadPoints[i].point;
            const btScalar s0 = (*t[1] - *t[0]).cross(below - *t[0]).dot(n);
            const btScalar s1 = (*t[2] - *t[1]).cross(below - *t[1]).dot(n);
            const btScalar s2 = (*t[0] - *t[2]).cross(below - *t[2]).dot(n);
            over = (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
        }
        if (flat && over && distance < margin) {
            aheadPoints[0] = {n, below, distance};
            ahead = 1;
        }
    }
    dropSpeculative();
    // The manifold's first body is the box: normals towards it, points on the mesh.
    for (int i = 0; i < held; ++i)
        result->addContactPoint(first[i].normal, first[i].point, first[i].distance);
    if (manifold_->getNumContacts())
        result->refreshContactPoints();
    for (int i = 0; i < ahead; ++i)
        addSpeculative(*manifold_, aheadPoints[i].normal, aheadPoints[i].point,
                       aheadPoints[i].distance);
    for (int g = 1; g < kMeshGroups; ++g) {
        btPersistentManifold* other = others_[g - 1];
        if (!other)
            continue;
        other->clearManifold();
        BoxMeshPoint* const group = grouped_.data() + groupStart[g];
        const int count = reduceBoxMeshPoints(group, groupStart[g + 1] - groupStart[g]);
        for (int i = 0; i < count; ++i)
            addSpeculative(*other, group[i].normal, group[i].point, group[i].distance);
    }
}

void BoxTriangleCollision::processCollision(const btCollisionObjectWrapper* body0,
                                            const btCollisionObjectWrapper* body1,
                                            const btDispatcherInfo&, btManifoldResult* result)
{
    const bool boxFirst = body0->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE;
    const btCollisionObjectWrapper* boxWrap = boxFirst ? body0 : body1;
    const btCollisionObjectWrapper* triangleWrap = boxFirst ? body1 : body0;
    btPersistentManifold* manifold = result->getPersistentManifold();
    if (!manifold) {
        if (!manifold_)
            manifold_ = m_dispatcher->getNewManifold(boxWrap->getCollisionObject(),
                                                        triangleWrap->getCollisionObject());
        manifold = manifold_;
        result->setPersistentManifold(manifold);
    }

    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    const auto* triangle = static_cast<const btTriangleShape*>(triangleWrap->getCollisionShape());
    ContactTriangle seen;
    contactTriangle(triangleWrap->getCollisionObject()->getCollisionShape(),
                    triangleWrap->getWorldTransform(), triangle->m_vertices1,
                    triangleWrap->m_index, seen);
    BoxTriangleContact contact;
    if (!collideBoxTriangle(boxWrap->getWorldTransform(), box->getHalfExtentsWithMargin(), seen,
                            manifold->getContactBreakingThreshold(), contact))
        return;
    // The result takes the normal towards the manifold's first body and the point on its
    // second.
    const bool boxIsFirst = manifold->getBody0() == boxWrap->getCollisionObject();
    for (int i = 0; i < contact.count; ++i) {
        if (boxIsFirst)
            result->addContactPoint(contact.normal, contact.points[i], contact.distances[i]);
        else
            result->addContactPoint(-contact.normal,
                                    contact.points[i] + contact.normal * contact.distances[i],
                                    contact.distances[i]);
    }
    if (manifold == manifold_ && manifold->getNumContacts())
        result->refreshContactPoints();
}

CollisionConfiguration::CollisionConfiguration()
{
    planeBox_.m_swapped = true;
    meshBox_.m_swapped = true;
    triangleBox_.m_swapped = true;
}

CollisionConfiguration::~CollisionConfiguration() = default;

btCollisionAlgorithmCreateFunc* CollisionConfiguration::getCollisionAlgorithmCreateFunc(
    int proxyType0, int proxyType1)
{
    if (proxyType0 == BOX_SHAPE_PROXYTYPE && proxyType1 == BOX_SHAPE_PROXYTYPE)
        return &boxBox_;
    if (proxyType0 == BOX_SHAPE_PROXYTYPE && proxyType1 == STATIC_PLANE_PROXYTYPE)
        return &boxPlane_;
    if (proxyType0 == STATIC_PLANE_PROXYTYPE && proxyType1 == BOX_SHAPE_PROXYTYPE)
        return &planeBox_;
    if (proxyType0 == BOX_SHAPE_PROXYTYPE && proxyType1 == TRIANGLE_MESH_SHAPE_PROXYTYPE)
        return &boxMesh_;
    if (proxyType0 == TRIANGLE_MESH_SHAPE_PROXYTYPE && proxyType1 == BOX_SHAPE_PROXYTYPE)
        return &meshBox_;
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

// Without this a convex body sliding over the shared edge of two coplanar triangles is
// kicked by the edge's normal. A box's contacts already know the mesh's edges
// (BoxTriangleCollision) and are left as they are. Either side may be the mesh; the utility
// ignores a non-mesh side.
bool adjustInternalEdges(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0,
                         int part0, int index0, const btCollisionObjectWrapper* wrap1,
                         int part1, int index1)
{
    const bool aBox = wrap0->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE ||
                      wrap1->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE;
    if (!aBox && isOurs(wrap0->getCollisionObject()) && isOurs(wrap1->getCollisionObject())) {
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
