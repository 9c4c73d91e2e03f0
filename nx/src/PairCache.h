// Bullet's hashed pair cache, with each proxy's pairs kept beside it: removing a body or
// asking what it touches costs its own pairs, not every pair in the world.
#pragma once

#include <btBulletCollisionCommon.h>

#include <map>
#include <unordered_map>
#include <vector>

namespace nx {

/// btHashedOverlappingPairCache whose pairs are also listed per proxy. Bullet's own removes
/// a proxy's pairs by walking every pair in the cache, so releasing one of 100 000 crates on
/// the plane walked 100 000 pairs, twice.
class IndexedPairCache final : public btHashedOverlappingPairCache {
public:
    btBroadphasePair* addOverlappingPair(btBroadphaseProxy* proxy0,
                                         btBroadphaseProxy* proxy1) override;
    void* removeOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1,
                                btDispatcher* dispatcher) override;
    void cleanProxyFromPairs(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
    void removeOverlappingPairsContainingProxy(btBroadphaseProxy* proxy,
                                               btDispatcher* dispatcher) override;

    /// The pairs that `proxy` is in, in the order of the other proxies' ids.
    std::vector<btBroadphasePair*> pairsOf(btBroadphaseProxy* proxy);

private:
    void link(btBroadphaseProxy* a, btBroadphaseProxy* b);
    void unlink(btBroadphaseProxy* a, btBroadphaseProxy* b);

    // Each proxy's partners by their unique id, so walking them has one order run after run.
    std::unordered_map<const btBroadphaseProxy*, std::map<int, btBroadphaseProxy*>> partners_;
};

} // namespace nx
