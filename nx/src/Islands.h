// The SDK's islands: the dynamic bodies joined by contacts, which fall asleep together and
// wake together.
#pragma once

#include "nx/src/UnionFind.h"

#include <btBulletDynamicsCommon.h>

#include <vector>

namespace nx {

/// Groups the dynamic bodies of a world into islands, each step afresh: two bodies are in
/// one island when a manifold between them holds contact points (static and kinematic
/// bodies join nothing). Sleeping pairs are not collided, so their manifolds keep the points
/// they last had and a sleeping pile stays one island.
///
/// The sleep rule works on whole islands, so that nothing sleeps on a support that still
/// moves: an island none of whose bodies is still moving (each is asleep or ready to sleep,
/// WANTS_DEACTIVATION, as DynamicsWorld's calm-second rule leaves it) falls asleep; in every
/// other island the sleeping bodies wake, with their calm time started again, so an awake
/// crate that touches a sleeping pile wakes all of it. The bodies are visited in their
/// order in the world's array and the islands numbered by their first body, so the result
/// does not depend on the order of the unions.
class Islands {
public:
    /// Builds the islands of `bodies` (the world's non-static rigid bodies) from
    /// `manifolds` (the dispatcher's, the predictive ones among them) and applies the sleep
    /// rule above to their activation states.
    void update(btRigidBody* const* bodies, int bodyCount,
                btPersistentManifold* const* manifolds, int manifoldCount);

    /// The islands of the last update.
    int count() const { return static_cast<int>(awake_.size()); }
    /// Body `i`'s island in the last update; -1 for a static or kinematic body.
    int islandOf(int i) const { return islandOf_[static_cast<std::size_t>(i)]; }
    /// Whether island `k` stayed awake in the last update.
    bool awake(int k) const { return awake_[static_cast<std::size_t>(k)] != 0; }

private:
    UnionFind sets_;
    std::vector<int> islandOf_;
    // Per island: whether one of its bodies still moves (0 or 1).
    std::vector<unsigned char> awake_;
};

} // namespace nx
