// The broadphase of the SDK's worlds: a hashed grid of cells for bodies of about a crate's
// size, a plain list for the few large ones (the ground plane, the level's mesh), and pairs
// that persist: a pair is added when two bounds start to overlap and removed when they stop,
// so unchanged pairs cost nothing, and only bodies whose bounds moved are looked at.
#pragma once

#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace nx {

class GridBroadphase final : public btBroadphaseInterface {
public:
    /// A cell's edge, in scene units: about two crates' bounds, so a crate covers 1 to 8.
    static constexpr btScalar kCellSize = 64;
    /// Bounds wider than this many cells along an axis go to the list of large proxies,
    /// which every moved proxy is tested against.
    static constexpr int kMostCellsAcross = 4;

    /// Pairs go to `pairs`, which must outlive the broadphase.
    explicit GridBroadphase(btOverlappingPairCache* pairs);
    ~GridBroadphase() override;

    btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax,
                                   int shapeType, void* userPtr, int collisionFilterGroup,
                                   int collisionFilterMask, btDispatcher* dispatcher) override;
    void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
    void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                 btDispatcher* dispatcher) override;
    void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override;
    /// Every proxy whose bounds, grown by the cast shape's `aabbMin`/`aabbMax`, the ray meets
    /// within the callback's reach.
    void rayTest(const btVector3& rayFrom, const btVector3& rayTo,
                 btBroadphaseRayCallback& rayCallback, const btVector3& aabbMin = btVector3(0, 0, 0),
                 const btVector3& aabbMax = btVector3(0, 0, 0)) override;
    void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax,
                  btBroadphaseAabbCallback& callback) override;
    /// Brings the pairs up to date for the proxies moved since the last call, in the order
    /// of their ids, so the pair cache's order is the same run after run.
    void calculateOverlappingPairs(btDispatcher* dispatcher) override;
    btOverlappingPairCache* getOverlappingPairCache() override { return pairs_; }
    const btOverlappingPairCache* getOverlappingPairCache() const override { return pairs_; }
    void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override;
    void printStats() override {}

    /// Pairs whose bounds overlap, for the tests: as many as the pair cache holds from here.
    std::size_t pairCount() const { return pairCount_; }

private:
    struct Proxy;
    struct CellRange {
        int lo[3] = {0, 0, 0}, hi[3] = {-1, -1, -1}; // empty until set
        bool operator==(const CellRange& o) const;
    };

    CellRange rangeOf(const btVector3& aabbMin, const btVector3& aabbMax) const;
    bool isLarge(const CellRange& range) const;
    void enter(Proxy& proxy, const CellRange& range);
    void leave(Proxy& proxy);
    void markMoved(Proxy& proxy);
    // Calls `visit` once for every proxy that may overlap the bounds: those in the cells the
    // bounds cover, then the large ones.
    template <class Visit>
    void forEachNear(const btVector3& aabbMin, const btVector3& aabbMax, Visit visit);
    void link(Proxy& a, Proxy& b);
    void unlink(Proxy& a, Proxy& b);

    btOverlappingPairCache* pairs_;
    std::unordered_map<std::uint64_t, std::vector<Proxy*>> cells_;
    std::vector<Proxy*> large_;
    std::vector<Proxy*> all_;    // every proxy, by creation
    std::vector<Proxy*> moved_;  // since the last calculateOverlappingPairs
    int nextId_ = 1;
    unsigned stamp_ = 0;         // marks proxies already visited by one query
    std::size_t pairCount_ = 0;
};

} // namespace nx
