#include "nx/src/PairCache.h"

namespace nx {

btBroadphasePair* IndexedPairCache::addOverlappingPair(btBroadphaseProxy* proxy0,
                                                       btBroadphaseProxy* proxy1)
{
    const bool known = findPair(proxy0, proxy1) != nullptr;
    btBroadphasePair* pair = btHashedOverlappingPairCache::addOverlappingPair(proxy0, proxy1);
    if (pair && !known)
        link(proxy0, proxy1);
    return pair;
}

void* IndexedPairCache::removeOverlappingPair(btBroadphaseProxy* proxy0,
                                              btBroadphaseProxy* proxy1,
                                              btDispatcher* dispatcher)
{
    unlink(proxy0, proxy1);
    return btHashedOverlappingPairCache::removeOverlappingPair(proxy0, proxy1, dispatcher);
}

void IndexedPairCache::cleanProxyFromPairs(btBroadphaseProxy* proxy, btDispatcher* dispatcher)
{
    for (btBroadphasePair* pair : pairsOf(proxy))
        cleanOverlappingPair(*pair, dispatcher);
}

void IndexedPairCache::removeOverlappingPairsContainingProxy(btBroadphaseProxy* proxy,
                                                             btDispatcher* dispatcher)
{
    const auto found = partners_.find(proxy);
    if (found == partners_.end())
        return;
    // A copy: each removal unlinks the pair from the list walked.
    const std::map<int, btBroadphaseProxy*> partners = found->second;
    for (const auto& [id, other] : partners)
        removeOverlappingPair(proxy, other, dispatcher);
}

std::vector<btBroadphasePair*> IndexedPairCache::pairsOf(btBroadphaseProxy* proxy)
{
    std::vector<btBroadphasePair*> pairs;
    const auto found = partners_.find(proxy);
    if (found == partners_.end())
        return pairs;
    pairs.reserve(found->second.size());
    for (const auto& [id, other] : found->second) {
        if (btBroadphasePair* pair = findPair(proxy, other))
            pairs.push_back(pair);
    }
    return pairs;
}

void IndexedPairCache::link(btBroadphaseProxy* a, btBroadphaseProxy* b)
{
    partners_[a].emplace(b->m_uniqueId, b);
    partners_[b].emplace(a->m_uniqueId, a);
}

void IndexedPairCache::unlink(btBroadphaseProxy* a, btBroadphaseProxy* b)
{
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        const auto found = partners_.find(from);
        if (found == partners_.end())
            continue;
        found->second.erase(to->m_uniqueId);
        if (found->second.empty())
            partners_.erase(found);
    }
}

} // namespace nx
