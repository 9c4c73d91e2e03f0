// The broadphase of the SDK's worlds: a hashed grid of cells for bodies of about a crate's
// size, a plain list for the few large ones (the ground plane, the level's mesh), and pairs
// that persist: a pair is added when two bounds start to overlap and removed when they stop,
// so unchanged pairs cost nothing, and only bodies whose bounds moved are looked at.
#pragma once

#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <vector>

namespace nx {

class WorkerPool;

class GridBroadphase final : public btBroadphaseInterface {
public:
    /// A cell's edge, in scene units: about two crates' bounds, so a crate covers 1 to 8. A
    /// power of two, so that bounds scale to cells exactly.
    static constexpr btScalar kCellSize = 64;
    /// Bounds wider than this many cells along an axis go to the list of large proxies,
    /// which every moved proxy is tested against.
    static constexpr int kMostCellsAcross = 4;

    /// Objects per chunk of the spread bounds update: about 100 ns an awake crate, so a chunk
    /// takes some 50 us.
    static constexpr int kObjectsPerChunk = 512;
    /// Fewer awake objects than this refresh their bounds on the stepping thread. Measured
    /// (cratefall_bench, 4 threads): at 1000 crates spreading saved a tenth of the pairs
    /// stage for a fifth more CPU time, at 3000 and 10000 it halved the stage.
    static constexpr int kSpreadBoundsFrom = 2048;
    /// Moved proxies per chunk of the spread pair search: about 0.4 us each in the pile.
    static constexpr int kMovedPerChunk = 128;
    /// Fewer moved proxies than this look for their pairs on the stepping thread.
    static constexpr int kSpreadSearchFrom = 1024;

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

    /// What btCollisionWorld::updateAabbs does for `objects` (a world's, in its order), bit
    /// for bit: each awake object's bounds from its shape at its pose, grown by the contact
    /// breaking threshold and, for a moving rigid body with `continuous`, by its bounds at
    /// the predicted pose; an object whose bounds grow absurdly large leaves the simulation
    /// (reported once to `drawer` when there is one). Spread over `pool` when `awake`, the
    /// awake objects as last counted, is large enough: a sleeping pile costs a flag a body.
    void updateBounds(btCollisionObject* const* objects, int count, int awake, bool continuous,
                      WorkerPool* pool, btIDebugDraw* drawer);
    /// calculateOverlappingPairs with the moved proxies' search for their new and lost pairs
    /// spread over `pool` when there are enough of them; the pairs reach the cache in the
    /// same order either way.
    void findPairs(btDispatcher* dispatcher, WorkerPool* pool);

    /// Pairs whose bounds overlap, for the tests: as many as the pair cache holds from here.
    std::size_t pairCount() const { return pairCount_; }

private:
    struct Proxy;
    struct CellRange {
        int lo[3] = {0, 0, 0}, hi[3] = {-1, -1, -1}; // empty until set
        bool operator==(const CellRange& o) const;
    };
    /// One slot of the open-addressed table of cells: a cell once used keeps its slot (and
    /// its list's storage) while empty, until the table is rebuilt.
    struct Entry {
        Proxy* proxy;
        std::uint64_t first; // the key of the proxy's first cell (its lowest corner)
    };
    struct Cell {
        std::uint64_t key;
        std::vector<Entry> in; // in the order they entered
    };
    /// A moved proxy's changes found by the search: the partners it loses and gains.
    struct Changes {
        std::vector<Proxy*> lost, gained;
        std::vector<std::uint32_t> counts; // per proxy of the chunk: lost, then gained
        void clear();
    };

    CellRange rangeOf(const btVector3& aabbMin, const btVector3& aabbMax) const;
    bool isLarge(const CellRange& range) const;
    void enter(Proxy& proxy, const CellRange& range);
    void leave(Proxy& proxy);
    void markMoved(Proxy& proxy);
    std::size_t slotOf(std::uint64_t key) const;
    const Cell* findCell(std::uint64_t key) const;
    Cell& cellFor(std::uint64_t key);
    void rebuildCells(std::size_t slots);
    // Calls `visit` once for every proxy that may overlap the bounds: those in the cells the
    // bounds cover, then the large ones; a proxy in several of the cells is visited at the
    // first of them. Reads the grid only.
    template <class Visit>
    void forEachNear(const CellRange& range, Visit visit) const;
    template <class Visit>
    void forEachProxy(Visit visit) const;
    // The search for one moved proxy, reading the grid only: its partners whose bounds no
    // longer overlap (latest first) and the overlapping proxies it has no pair with yet,
    // leaving out the pairs a moved proxy of a lower id settles first.
    void search(const Proxy& proxy, Changes& out) const;
    void link(Proxy& a, Proxy& b);
    void unlink(Proxy& a, Proxy& b);

    btOverlappingPairCache* pairs_;
    std::vector<Cell> cells_;    // a power of two of slots, or none yet
    std::size_t usedSlots_ = 0;  // slots with a key
    std::size_t liveCells_ = 0;  // cells with a proxy in them
    std::vector<Proxy*> large_;
    std::vector<Proxy*> all_;    // every proxy, by creation (so by id); null where destroyed
    std::size_t holes_ = 0;      // the nulls in all_
    /// A moved proxy with its id beside it, so that ordering them reads no proxy.
    struct Moved {
        int id;
        Proxy* proxy;
    };
    std::vector<Moved> moved_;   // since the last calculateOverlappingPairs
    std::vector<Changes> changes_;              // one per chunk of the search
    std::vector<std::vector<Moved>> movedIn_;   // one per chunk of the bounds update
    std::vector<unsigned char> overflowIn_;     // the same chunks: a body's bounds overflowed
    bool overflowReported_ = false;
    int nextId_ = 1;
    std::size_t pairCount_ = 0;
};

} // namespace nx
