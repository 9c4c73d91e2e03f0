#include "nx/src/PMapPushOut.h"

#include "nx/src/Actor.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/CollisionShapes/btCollisionShape.h>

#include <algorithm>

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
        const btTransform pose = toBullet(actor->getGlobalPose());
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

// A pmap knows only its own mesh, so the nearest cell outside it can lie under the ground:
// a body pushed there (out through the bottom of a block standing on the floor) stays wedged
// between the two. Such a body leaves the mesh by the shortest way up from the ground or
// along it instead; the nearest cell stands when it is above the ground or no way leads out.
btVector3 exitAboveGround(const std::vector<std::unique_ptr<ActorImpl>>& actors,
                          const TriangleMeshImpl& mesh, const btTransform& meshToWorld,
                          const btVector3& centre, const btVector3& nearest)
{
    const std::vector<Ground> grounds = groundsOf(actors);
    if (!underGround(grounds, nearest))
        return nearest;
    const NxVec3 low = mesh.boundsMin(), high = mesh.boundsMax();
    const btVector3 extent(high.x - low.x, high.y - low.y, high.z - low.z);
    // Finer than the pmap's cells, so the way out ends close to the mesh's surface.
    constexpr btScalar kStepsAcross = 256;
    const btScalar step = extent[extent.maxAxis()] / kStepsAcross;
    if (!(step > 0))
        return nearest;
    const btTransform worldToMesh = meshToWorld.inverse();
    btVector3 best = nearest;
    btScalar bestDistance = extent.length();
    for (const Ground& ground : grounds) {
        if (ground.normal.dot(nearest) >= ground.d)
            continue;
        btVector3 across, along;
        btPlaneSpace1(ground.normal, across, along);
        for (const btVector3& way : {ground.normal, across, -across, along, -along}) {
            for (btScalar distance = step; distance < bestDistance; distance += step) {
                const btVector3 point = centre + way * distance;
                if (mesh.isPointInside(toNx(worldToMesh * point)))
                    continue;
                if (!underGround(grounds, point)) {
                    best = point;
                    bestDistance = distance;
                }
                break;
            }
        }
    }
    return best;
}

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
// stay trapped. With the mesh's pmap, such a body is moved to the nearest outside cell.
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
        btVector3 outside;
        if (!entry.mesh->nearestOutside(entry.worldToMesh * centre, outside))
            continue;
        transform.setOrigin(exitAboveGround(actors_, *entry.mesh, entry.meshToWorld, centre,
                                            entry.meshToWorld * outside));
        body.setWorldTransform(transform);
        body.setInterpolationWorldTransform(transform);
    }
}

} // namespace nx
