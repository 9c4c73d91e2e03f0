#include "nx/src/PMapPushOut.h"

#include "nx/src/Actor.h"
#include "nx/src/PMapGrid.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/CollisionShapes/btCollisionShape.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace nx {
namespace {

// The ground: the solid half-space normal.p < d of one static plane, in world space.
struct Ground {
    btVector3 normal;
    btScalar d;
};

std::vector<Ground> groundsOf(const std::vector<std::unique_ptr<ActorImpl>>& actors)
{
    std::vector<Ground> grounds;
    for (const auto& actor : actors) {
        if (actor->isDynamic())
            continue;
        const btTransform pose = toBullet(actor->pose());
        for (NxU32 i = 0; i < actor->getNbShapes(); ++i) {
            const NxShape& shape = *actor->getShapes()[i];
            if (const NxPlaneShape* plane = shape.isPlane()) {
                const btTransform place = pose * toBullet(shape.getLocalPose());
                const btVector3 normal = place.getBasis() * toBullet(plane->getPlane().normal);
                grounds.push_back({normal, plane->getPlane().d + normal.dot(place.getOrigin())});
            }
        }
    }
    return grounds;
}

bool underGround(const std::vector<Ground>& grounds, const btVector3& point)
{
    return std::any_of(grounds.begin(), grounds.end(),
                       [&](const Ground& g) { return g.normal.dot(point) < g.d; });
}

// The point of triangle abc nearest to p (by the regions of the triangle's corners, edges
// and face).
btVector3 closestOnTriangle(const btVector3& p, const btVector3& a, const btVector3& b,
                            const btVector3& c)
{
    const btVector3 ab = b - a, ac = c - a, ap = p - a;
    const btScalar d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const btVector3 bp = p - b;
    const btScalar d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const btScalar vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const btVector3 cp = p - c;
    const btScalar d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const btScalar vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const btScalar va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const btScalar denominator = 1 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// The nearest points of the mesh's surface within `reach` of a point, from its tree.
class NearbySurface final : public btTriangleCallback {
public:
    NearbySurface(const btVector3& from, btScalar reach) : from_(from), reach2_(reach * reach) {}

    void processTriangle(btVector3* corners, int, int) override
    {
        const btVector3 q = closestOnTriangle(from_, corners[0], corners[1], corners[2]);
        const btScalar d2 = (q - from_).length2();
        if (d2 <= reach2_)
            points_.push_back({d2, q});
    }
    /// The points found, nearest first.
    std::vector<std::pair<btScalar, btVector3>> nearestFirst()
    {
        std::stable_sort(points_.begin(), points_.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        return points_;
    }

private:
    btVector3 from_;
    btScalar reach2_;
    std::vector<std::pair<btScalar, btVector3>> points_;
};

} // namespace

void PMapPushOut::rebuild()
{
    meshes_.clear();
    for (const auto& actor : actors_) {
        for (const ActorImpl::StaticMesh& entry : actor->staticMeshes()) {
            Mesh cached;
            cached.mesh = entry.mesh;
            cached.meshToWorld = entry.object->getWorldTransform();
            cached.worldToMesh = cached.meshToWorld.inverse();
            entry.object->getCollisionShape()->getAabb(cached.meshToWorld, cached.boundsMin,
                                                       cached.boundsMax);
            meshes_.push_back(cached);
        }
    }
}

// A triangle mesh is hollow: a body whose centre got inside a closed mesh's solid would
// stay trapped. The pmap says cheaply where that may be; the mesh's tree then says whether
// it is, and where its nearest surface lies: the body's centre moves just past it, never
// farther than it is deep, and only when that is within the body's own reach (deeper, the
// body is not one a contact could have pushed in, and moving it would throw it). A way out
// under a ground plane is passed over: the body would stay wedged between the two.
// The pmap is looked for on every call, since one may be loaded after the actor exists.
void PMapPushOut::apply(btRigidBody& body) const
{
    for (const Mesh& entry : meshes_) {
        if (!entry.mesh->hasPMap())
            continue;
        btTransform transform = body.getWorldTransform();
        const btVector3 centre = transform.getOrigin();
        if (!TestPointAgainstAabb2(entry.boundsMin, entry.boundsMax, centre))
            continue;
        const btVector3 local = entry.worldToMesh * centre;
        if (!entry.mesh->isPointInside(toNx(local)) || !pointInsideSolid(*entry.mesh, local))
            continue;
        btVector3 sphereCentre;
        btScalar reach = 0;
        body.getCollisionShape()->getBoundingSphere(sphereCentre, reach);
        NearbySurface surface(local, reach);
        entry.mesh->staticShape()->processAllTriangles(&surface, local - btVector3(reach, reach, reach),
                                                       local + btVector3(reach, reach, reach));
        // Just past the surface: a thousandth of the body's reach.
        const btScalar slack = reach * btScalar(1e-3);
        std::vector<Ground> grounds;
        bool groundsKnown = false;
        for (const auto& [distance2, point] : surface.nearestFirst()) {
            const btVector3 way = point - local;
            if (!(way.length2() > slack * slack * btScalar(1e-6)))
                continue; // on the surface already: the contacts take it from here
            const btVector3 exit = point + way.normalized() * slack;
            if (pointInsideSolid(*entry.mesh, exit))
                continue;
            const btVector3 exitWorld = entry.meshToWorld * exit;
            if (!groundsKnown) {
                grounds = groundsOf(actors_);
                groundsKnown = true;
            }
            if (underGround(grounds, exitWorld))
                continue;
            transform.setOrigin(exitWorld);
            body.setWorldTransform(transform);
            body.setInterpolationWorldTransform(transform);
            break;
        }
    }
}

} // namespace nx
