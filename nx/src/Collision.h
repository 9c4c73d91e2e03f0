// Contact generation: Bullet's default collision algorithms, with box-against-plane and
// box-against-triangle contacts of our own, and Bullet's global contact callbacks.
#pragma once

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <btBulletCollisionCommon.h>

namespace nx {

/// Contacts of a box with a static plane: every corner within the manifold's breaking
/// threshold, so a crate that lands flat gets its four corners in the same step. Bullet's
/// convex-plane algorithm finds one corner and perturbs the box for more; with three
/// perturbations a flat crate gets three corners, and the uneven impact spins it.
class BoxPlaneCollision final : public btActivatingCollisionAlgorithm {
public:
    /// `swapped` when body 0 is the plane and body 1 the box.
    BoxPlaneCollision(const btCollisionAlgorithmConstructionInfo& info,
                      const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                      bool swapped);
    ~BoxPlaneCollision() override;

    /// Adds the contacts of this step to the pair's manifold.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;
    /// No time of impact: Bullet's CCD sweeps do not ask collision algorithms for one.
    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*,
                                   const btDispatcherInfo&, btManifoldResult*) override
    {
        return 1;
    }
    /// The pair's own manifold.
    void getAllContactManifolds(btManifoldArray& manifolds) override;

    /// Makes the algorithm for a box and a plane, in either order.
    struct CreateFunc final : btCollisionAlgorithmCreateFunc {
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                       const btCollisionObjectWrapper* body0,
                                                       const btCollisionObjectWrapper* body1)
            override;
    };

private:
    btPersistentManifold* manifold_ = nullptr;
    bool swapped_;
};

/// Contacts of a box with one triangle of a mesh. When a face of the box lies nearly flat on
/// the triangle, the face is clipped against the triangle and every clipped corner within
/// the breaking threshold becomes a contact, so a flat landing meets the whole face at
/// once, as on the plane. Otherwise Bullet's convex-convex algorithm (one point a step)
/// runs as before.
class BoxTriangleCollision final : public btActivatingCollisionAlgorithm {
public:
    /// `swapped` when body 0 is the triangle and body 1 the box; `fallback` makes the
    /// convex-convex algorithm for the other cases.
    BoxTriangleCollision(const btCollisionAlgorithmConstructionInfo& info,
                         const btCollisionObjectWrapper* body0,
                         const btCollisionObjectWrapper* body1, bool swapped,
                         btCollisionAlgorithmCreateFunc& fallback);
    ~BoxTriangleCollision() override;

    /// Adds the contacts of this step with this triangle to the box-mesh manifold.
    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& dispatch,
                          btManifoldResult* result) override;
    /// No time of impact, as for BoxPlaneCollision.
    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*,
                                   const btDispatcherInfo&, btManifoldResult*) override
    {
        return 1;
    }
    /// The fallback's manifolds (it owns none when the mesh's manifold is shared).
    void getAllContactManifolds(btManifoldArray& manifolds) override;

    /// Makes the algorithm for a box and a triangle, in either order.
    struct CreateFunc final : btCollisionAlgorithmCreateFunc {
        /// Bullet's convex-convex create function, for the cases that are not flat.
        btCollisionAlgorithmCreateFunc* fallback = nullptr;
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                       const btCollisionObjectWrapper* body0,
                                                       const btCollisionObjectWrapper* body1)
            override;
    };

private:
    /// Adds the face contacts; false when no face of the box lies flat on the triangle.
    bool addFaceContacts(const btCollisionObjectWrapper* boxWrap,
                         const btCollisionObjectWrapper* triangleWrap, btManifoldResult& result);

    btCollisionAlgorithm* fallback_;
    bool swapped_;
};

/// Bullet's default collision configuration with BoxPlaneCollision for box-plane pairs and
/// BoxTriangleCollision for box-triangle pairs (boxes on meshes).
/// Construct it before the dispatcher, which copies the algorithm table.
class CollisionConfiguration final : public btDefaultCollisionConfiguration {
public:
    CollisionConfiguration();
    ~CollisionConfiguration() override;

    /// Ours for box-plane and box-triangle pairs, Bullet's default for every other pair.
    btCollisionAlgorithmCreateFunc* getCollisionAlgorithmCreateFunc(int proxyType0,
                                                                    int proxyType1) override;

private:
    BoxPlaneCollision::CreateFunc boxPlane_;
    BoxPlaneCollision::CreateFunc planeBox_;
    BoxTriangleCollision::CreateFunc boxTriangle_;
    BoxTriangleCollision::CreateFunc triangleBox_;
};

/// Sets Bullet's global callbacks (once per process): friction and restitution combined as
/// the closed SDK does, and internal-edge contacts smoothed, for our objects only (isOurs).
void installBulletCallbacks();

} // namespace nx
