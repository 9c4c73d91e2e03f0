// Contact generation: Bullet's default collision algorithms, with box-against-box,
// box-against-plane, box-against-mesh and box-against-triangle contacts of our own, and
// Bullet's global contact callbacks.
#pragma once

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <btBulletCollisionCommon.h>

#include "nx/src/BoxTriangle.h"

#include <new>
#include <type_traits>
#include <vector>

namespace nx {

/// How far apart a pair was at its last narrowphase, seen from one body. While the box has
/// moved less than that gap since, it cannot have come into contact, and the narrowphase
/// would find nothing: it is skipped, and the poses stay bit for bit what they would be.
/// Most pairs of a pile overlap only in their bounds, and a crate high in the pile is far
/// from the floor.
class SeparationCache {
public:
    /// Whether the box (half extents `half`) is sure to be still farther than `margin` from
    /// the other body, so that no point within the margin can have appeared.
    bool stillApart(const btTransform& boxToWorld, const btTransform& otherToWorld,
                    const btVector3& half, btScalar margin = 0) const;
    /// After a narrowphase: the box's pose and the gap, a lower bound of the distance between
    /// the two (none when 0 or less).
    void remember(const btTransform& boxToWorld, const btTransform& otherToWorld, btScalar gap);

private:
    btTransform last_;
    btScalar gap_ = 0;
};

/// The most a box's contacts look ahead, in scene units: a fast crate's speculative points
/// reach as far as it and the other body can close on each other within the step (12000
/// units/s at the demo's 1/60 s), so the mesh's tree is never asked for a region beyond this.
constexpr btScalar kMostSpeculativeDistance = 200;

/// How far apart two bodies may be and still get contact points this step: as far as they
/// can close on each other within `timeStep` (their relative speed, with what their forces
/// add to it in the step, plus each one's turn times its reach from its centre), at least
/// `threshold` (the
/// pair's contact threshold for bodies at rest), at most kMostSpeculativeDistance. The
/// solver keeps such a point open until the gap closes, so a fast crate is stopped where it
/// meets the floor, the mesh or a crate, at every corner that gets there.
btScalar speculativeDistance(const btCollisionObject* a, const btCollisionObject* b,
                             btScalar timeStep, btScalar threshold);

/// Makes an algorithm of ours in the dispatcher's memory. An algorithm that takes its pair in
/// either order is told whether body 0 is the other object (m_swapped, set by the collision
/// configuration for the swapped entries).
template <class Algorithm>
struct OwnCollisionCreateFunc final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override
    {
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Algorithm));
        if constexpr (std::is_constructible_v<Algorithm, const btCollisionAlgorithmConstructionInfo&,
                                              const btCollisionObjectWrapper*,
                                              const btCollisionObjectWrapper*, bool>)
            return new (memory) Algorithm(info, body0, body1, m_swapped);
        else
            return new (memory) Algorithm(info, body0, body1);
    }
};

/// What the box algorithms below share: the manifold the algorithm makes and releases with
/// itself, handed out as the pair's, and no time of impact (Bullet's CCD sweeps do not ask
/// collision algorithms for one).
class OwnManifoldCollision : public btActivatingCollisionAlgorithm {
public:
    ~OwnManifoldCollision() override;

    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*,
                                   const btDispatcherInfo&, btManifoldResult*) override
    {
        return 1;
    }
    /// The algorithm's own manifold, once it has made one.
    void getAllContactManifolds(btManifoldArray& manifolds) override;

protected:
    using btActivatingCollisionAlgorithm::btActivatingCollisionAlgorithm;

    /// Makes the manifold of `box` and `other` when the dispatcher says the two collide.
    void openManifold(const btCollisionObject* box, const btCollisionObject* other);
    /// This step's speculative distance for the pair (speculativeDistance).
    btScalar lookAhead(const btCollisionObject* box, const btCollisionObject* other,
                       const btDispatcherInfo& dispatch) const;
    /// Removes last step's speculative points (farther apart than the pair's threshold at
    /// rest): they are made afresh each step.
    void dropSpeculative();
    /// Adds a speculative point to `manifold` (whose body 0 is the box) while it has room:
    /// `normal` towards the box, the point on the other body and the gap. It is not matched
    /// with last step's points: Bullet's matching radius is the manifold's threshold, and
    /// at a fast crate's reach every new point would match the same old one.
    static void addSpeculative(btPersistentManifold& manifold, const btVector3& normal,
                               const btVector3& onOther, btScalar distance);

    btPersistentManifold* manifold_ = nullptr;
    // The manifold's breaking threshold as the dispatcher made it: the pair's at rest.
    btScalar threshold_ = 0;
};

/// Contacts of a box with a static plane: the lowest four corners within the pair's
/// speculative distance, so a crate that lands flat gets its four corners in the same step,
/// and a fast one each corner that may reach the plane within it. Bullet's
/// convex-plane algorithm finds one corner and perturbs the box for more; with three
/// perturbations a flat crate gets three corners, and the uneven impact spins it.
class BoxPlaneCollision final : public OwnManifoldCollision {
public:
    /// `swapped` when body 0 is the plane and body 1 the box.
    BoxPlaneCollision(const btCollisionAlgorithmConstructionInfo& info,
                      const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                      bool swapped);

    /// Adds the contacts of this step to the pair's manifold.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;

    /// Makes the algorithm for a box and a plane, in either order.
    using CreateFunc = OwnCollisionCreateFunc<BoxPlaneCollision>;

private:
    bool swapped_;
    SeparationCache apart_;
};

/// Contacts of two boxes by separating axes of our own (BoxBox.h): up to four points, each
/// keeping its impulses from the last step while the same features make it; skipped while
/// the SeparationCache says the boxes are still apart.
class BoxBoxCollision final : public OwnManifoldCollision {
public:
    BoxBoxCollision(const btCollisionAlgorithmConstructionInfo& info,
                    const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1);

    /// Replaces the pair's contacts with this step's.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;

    /// Makes the algorithm for two boxes.
    using CreateFunc = OwnCollisionCreateFunc<BoxBoxCollision>;

private:
    SeparationCache apart_;
    int lastAxis_ = -1; // the axis of the last step's contact, none when apart
};

/// Contacts of a box with a static mesh of ours: the mesh's tree finds the triangles near
/// the box, each is met by separating axes with the mesh's edge kinds (BoxTriangle.h), and
/// the points of all of them are reduced to the four that span them, so a crate on the seam
/// of two triangles of one face rests on the face's corners as on a plane.
class BoxMeshCollision final : public OwnManifoldCollision {
public:
    /// `swapped` when body 0 is the mesh and body 1 the box.
    BoxMeshCollision(const btCollisionAlgorithmConstructionInfo& info,
                     const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                     bool swapped);

    ~BoxMeshCollision() override;

    /// Replaces the pair's contacts with this step's.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;
    /// The pair's manifold and those of its points along other normals.
    void getAllContactManifolds(btManifoldArray& manifolds) override;

    /// Makes the algorithm for a box and a static mesh, in either order.
    using CreateFunc = OwnCollisionCreateFunc<BoxMeshCollision>;

private:
    bool swapped_;
    SeparationCache apart_;
    // Groups of points by normal: the first in manifold_, the others each in one of others_.
    static constexpr int kMeshGroups = 3;
    // This step's points, their groups and the points group by group, kept to spare
    // allocations a step.
    std::vector<BoxMeshPoint> points_, grouped_;
    std::vector<unsigned char> groupOf_;
    btPersistentManifold* others_[kMeshGroups - 1] = {nullptr, nullptr};
};

/// Contacts of a box with one triangle of a mesh, by separating axes (BoxTriangle.h), with
/// the mesh's own edge kinds when the triangle comes from one of our cooked meshes: a face,
/// an edge or a corner meets the triangle with up to four points in one step. It makes a
/// manifold of its own only when the caller gives none (the mesh's shared one belongs to
/// the mesh's pair).
class BoxTriangleCollision final : public OwnManifoldCollision {
public:
    BoxTriangleCollision(const btCollisionAlgorithmConstructionInfo& info,
                         const btCollisionObjectWrapper* body0,
                         const btCollisionObjectWrapper* body1);

    /// Adds the contacts of this step with this triangle to the box-mesh manifold (the
    /// mesh's shared one, or one of its own when the caller gives none). Either body may be
    /// the box.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;

    /// Makes the algorithm for a box and a triangle, in either order.
    using CreateFunc = OwnCollisionCreateFunc<BoxTriangleCollision>;
};

/// Bullet's default collision configuration with BoxBoxCollision for box pairs,
/// BoxPlaneCollision for box-plane pairs,
/// BoxMeshCollision for boxes on static meshes and BoxTriangleCollision for the triangles of
/// dynamic meshes.
/// Construct it before the dispatcher, which copies the algorithm table.
class CollisionConfiguration final : public btDefaultCollisionConfiguration {
public:
    CollisionConfiguration();
    ~CollisionConfiguration() override;

    /// Ours for box-box, box-plane, box-mesh and box-triangle pairs, Bullet's default for
    /// every other pair.
    btCollisionAlgorithmCreateFunc* getCollisionAlgorithmCreateFunc(int proxyType0,
                                                                    int proxyType1) override;

private:
    BoxBoxCollision::CreateFunc boxBox_;
    BoxPlaneCollision::CreateFunc boxPlane_;
    BoxPlaneCollision::CreateFunc planeBox_;
    BoxMeshCollision::CreateFunc boxMesh_;
    BoxMeshCollision::CreateFunc meshBox_;
    BoxTriangleCollision::CreateFunc boxTriangle_;
    BoxTriangleCollision::CreateFunc triangleBox_;
};

/// Sets Bullet's global callbacks (once per process): friction and restitution combined as
/// the closed SDK does, and internal-edge contacts smoothed, for our objects only (isOurs).
void installBulletCallbacks();

} // namespace nx
