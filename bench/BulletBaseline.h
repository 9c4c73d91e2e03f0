// A scene built straight on Bullet, with the settings our SDK layer gives Bullet:
// the yardstick for what the layer, its worker thread and the pose copy add.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <irrArray.h>
#include <vector3d.h>

#include <memory>
#include <vector>

class btDiscreteDynamicsWorld;

/// Ground plane, level mesh and the scene's boxes in a Bullet world of their own, stepped on the
/// calling thread. Only one baseline may step at a time (Bullet's callbacks are global).
class BulletBaseline {
public:
    /// Whose contacts and step the world uses.
    enum class Algorithms {
        /// The SDK's: its box contacts (looking ahead as far as a pair may close within
        /// the step) and its DynamicsWorld stepped with Bullet's solver (Bullet's own
        /// sweeps beside them, its sleep timing, one sweep a step).
        Sdk,
        /// Bullet's own: its default collision configuration (box-box, convex-plane,
        /// convex-concave), its plain discrete world and its own choices (10 solver
        /// iterations, the gyroscopic term), with the SDK's scale settings (margins,
        /// thresholds, damping), so that only Bullet's algorithms and choices differ.
        Stock,
    };

    /// The scene's ground, level and boxes (sceneBoxes: the same list the program builds);
    /// `levelVertices` are world-scaled and mesh-local (the mesh sits at the scene's level
    /// position).
    BulletBaseline(const SceneDescription& scene, const irr::core::array<NxVec3>& levelVertices,
                   const irr::core::array<irr::u32>& levelIndices,
                   Algorithms algorithms = Algorithms::Sdk);
    ~BulletBaseline();
    BulletBaseline(const BulletBaseline&) = delete;
    BulletBaseline& operator=(const BulletBaseline&) = delete;

    /// Advances by `seconds` in fixed 1/60 s sub-steps, at most 8, remainder carried.
    void step(float seconds);
    /// Whether every crate is asleep.
    bool allAsleep() const;
    /// The lowest crate centre's height: shows that no crate fell through.
    float lowestCrateY() const;
    /// The Bullet world itself: ground, level (when there are triangles), then the crates.
    btDiscreteDynamicsWorld& bulletWorld();

private:
    struct World;
    std::unique_ptr<World> world_;
};
