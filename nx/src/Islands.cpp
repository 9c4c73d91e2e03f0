#include "nx/src/Islands.h"

namespace nx {

void Islands::update(btRigidBody* const* bodies, int bodyCount,
                     btPersistentManifold* const* manifolds, int manifoldCount)
{
    const std::size_t n = static_cast<std::size_t>(bodyCount);
    sets_.reset(bodyCount);
    islandOf_.resize(n);
    // A joining body's island tag is its index here, for the manifolds' ends to find.
    for (int i = 0; i < bodyCount; ++i) {
        btRigidBody* body = bodies[i];
        const bool joins = body->mergesSimulationIslands();
        body->setIslandTag(joins ? i : -1);
    }
    const auto indexOf = [&](const btCollisionObject* object) {
        if (!object->mergesSimulationIslands())
            return -1;
        const int tag = object->getIslandTag();
        return tag >= 0 && tag < bodyCount && bodies[tag] == object ? tag : -1;
    };
    for (int m = 0; m < manifoldCount; ++m) {
        const btPersistentManifold& manifold = *manifolds[m];
        if (manifold.getNumContacts() == 0)
            continue;
        const int a = indexOf(manifold.getBody0());
        const int b = indexOf(manifold.getBody1());
        if (a < 0 || b < 0)
            continue;
        // The smaller index is the root: an island's root is its first body.
        sets_.join(a, b);
    }

    // Islands numbered by their first body; one that still moves stays awake.
    awake_.clear();
    for (int i = 0; i < bodyCount; ++i) {
        int& island = islandOf_[static_cast<std::size_t>(i)];
        if (bodies[i]->getIslandTag() < 0) {
            island = -1;
            continue;
        }
        const int r = sets_.root(i);
        if (r == i) {
            island = static_cast<int>(awake_.size());
            awake_.push_back(0);
        } else {
            island = islandOf_[static_cast<std::size_t>(r)];
        }
        const int state = bodies[i]->getActivationState();
        if (state == ACTIVE_TAG || state == DISABLE_DEACTIVATION)
            awake_[static_cast<std::size_t>(island)] = 1;
    }
    for (int i = 0; i < bodyCount; ++i) {
        const int island = islandOf_[static_cast<std::size_t>(i)];
        if (island < 0)
            continue;
        btRigidBody* body = bodies[i];
        if (!awake_[static_cast<std::size_t>(island)]) {
            body->setActivationState(ISLAND_SLEEPING);
        } else if (body->getActivationState() == ISLAND_SLEEPING) {
            // Woken by its island: a whole calm period before it may sleep again.
            body->setActivationState(WANTS_DEACTIVATION);
            body->setDeactivationTime(0);
        }
    }
}

} // namespace nx
