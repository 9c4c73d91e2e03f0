#include "nx/src/Broadphase.h"

#include "nx/src/Assert.h"
#include "nx/src/WorkerPool.h"

#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>

namespace nx {

struct GridBroadphase::Proxy : btBroadphaseProxy {
    Proxy(const btVector3& aabbMin, const btVector3& aabbMax, void* userPtr, int group, int mask)
        : btBroadphaseProxy(aabbMin, aabbMax, userPtr, group, mask)
    {
    }
    CellRange cells;               // the cells it is entered in; empty when large
    CellRange next;                // the cells of its new bounds, when nextKnown
    bool nextKnown = false;        // set by the bounds update, which spreads
    bool large = false;
    bool moved = false;
    std::size_t index = 0;         // its place in all_
    std::vector<Proxy*> partners;  // the proxies it has a pair with, in the order they came
};

namespace {

// Cell coordinates fit in 21 bits each; bounds beyond them make a proxy large.
constexpr int kCellLimit = 1 << 20;
// No cell's key: the keys use 63 bits.
constexpr std::uint64_t kNoKey = ~std::uint64_t(0);
constexpr std::size_t kNoSlot = ~std::size_t(0);
constexpr std::size_t kFirstSlots = 256;

std::uint64_t cellKey(int x, int y, int z)
{
    const auto part = [](int c) { return static_cast<std::uint64_t>(c + kCellLimit) & 0x1fffff; };
    return part(x) << 42 | part(y) << 21 | part(z);
}

bool overlaps(const btVector3& aMin, const btVector3& aMax, const btVector3& bMin,
              const btVector3& bMax)
{
    return aMin.x() <= bMax.x() && bMin.x() <= aMax.x() && aMin.y() <= bMax.y() &&
           bMin.y() <= aMax.y() && aMin.z() <= bMax.z() && bMin.z() <= aMax.z();
}

// A query covering more cells than this walks every proxy instead.
constexpr long long kMostCellsPerQuery = 4096;

// Bounds this long along their diagonal (squared) mean a body flung beyond any sense:
// Bullet's own limit, past which it takes the body out of the simulation.
constexpr btScalar kMostBoundsLength2 = btScalar(1e12);

} // namespace

bool GridBroadphase::CellRange::operator==(const CellRange& o) const
{
    return lo[0] == o.lo[0] && lo[1] == o.lo[1] && lo[2] == o.lo[2] && hi[0] == o.hi[0] &&
           hi[1] == o.hi[1] && hi[2] == o.hi[2];
}

void GridBroadphase::Changes::clear()
{
    lost.clear();
    gained.clear();
    counts.clear();
}

GridBroadphase::GridBroadphase(btOverlappingPairCache* pairs) : pairs_(pairs) {}

GridBroadphase::~GridBroadphase()
{
    for (Proxy* proxy : all_)
        delete proxy;
}

GridBroadphase::CellRange GridBroadphase::rangeOf(const btVector3& aabbMin,
                                                  const btVector3& aabbMax) const
{
    // In cells; exact, the cell's edge being a power of two. A floor by truncation, which
    // std::floor does in a call on this target, for bounds within the grid only.
    constexpr double kPerUnit = 1.0 / kCellSize;
    const auto floorOf = [](double v) {
        const int truncated = static_cast<int>(v);
        return v < truncated ? truncated - 1 : truncated;
    };
    CellRange range;
    for (int k = 0; k < 3; ++k) {
        const double lo = static_cast<double>(aabbMin[k]) * kPerUnit;
        const double hi = static_cast<double>(aabbMax[k]) * kPerUnit;
        const bool inside = lo >= -kCellLimit && lo < kCellLimit && hi >= -kCellLimit &&
                            hi < kCellLimit;
        if (inside) {
            range.lo[k] = floorOf(lo);
            range.hi[k] = floorOf(hi);
        }
        if (!inside || range.lo[k] > range.hi[k]) {
            // Beyond the grid, or not finite: counted as covering everything.
            range.lo[k] = -kCellLimit;
            range.hi[k] = kCellLimit - 1;
        }
    }
    return range;
}

bool GridBroadphase::isLarge(const CellRange& range) const
{
    for (int k = 0; k < 3; ++k)
        if (range.hi[k] - range.lo[k] + 1 > kMostCellsAcross)
            return true;
    return false;
}

std::size_t GridBroadphase::slotOf(std::uint64_t key) const
{
    // Fibonacci hashing: the product's high bits mix every bit of the three coordinates.
    const std::uint64_t mixed = key * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(mixed >> 32) & (cells_.size() - 1);
}

const GridBroadphase::Cell* GridBroadphase::findCell(std::uint64_t key) const
{
    if (cells_.empty())
        return nullptr;
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask) {
        const Cell& cell = cells_[slot];
        if (cell.key == key)
            return &cell;
        if (cell.key == kNoKey)
            return nullptr;
    }
}

GridBroadphase::Cell& GridBroadphase::cellFor(std::uint64_t key)
{
    if ((usedSlots_ + 1) * 2 > cells_.size()) {
        // At most half the slots used, so a probe ends soon. Mostly empty cells (bodies
        // that passed through) are dropped rather than the table grown for them.
        const std::size_t slots = cells_.empty()           ? kFirstSlots
                                  : liveCells_ * 4 < cells_.size() ? cells_.size()
                                                                   : cells_.size() * 2;
        rebuildCells(slots);
    }
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & mask) {
        Cell& cell = cells_[slot];
        if (cell.key == key)
            return cell;
        if (cell.key == kNoKey) {
            cell.key = key;
            ++usedSlots_;
            return cell;
        }
    }
}

void GridBroadphase::rebuildCells(std::size_t slots)
{
    std::vector<Cell> old;
    old.swap(cells_);
    cells_.resize(slots);
    for (Cell& cell : cells_)
        cell.key = kNoKey;
    usedSlots_ = 0;
    const std::size_t mask = slots - 1;
    for (Cell& cell : old) {
        if (cell.key == kNoKey || cell.in.empty())
            continue;
        std::size_t slot = slotOf(cell.key);
        while (cells_[slot].key != kNoKey)
            slot = (slot + 1) & mask;
        cells_[slot].key = cell.key;
        cells_[slot].in = std::move(cell.in);
        ++usedSlots_;
    }
}

void GridBroadphase::enter(Proxy& proxy, const CellRange& range)
{
    proxy.cells = range;
    const std::uint64_t first = cellKey(range.lo[0], range.lo[1], range.lo[2]);
    for (int x = range.lo[0]; x <= range.hi[0]; ++x)
        for (int y = range.lo[1]; y <= range.hi[1]; ++y)
            for (int z = range.lo[2]; z <= range.hi[2]; ++z) {
                std::vector<Entry>& in = cellFor(cellKey(x, y, z)).in;
                in.push_back({&proxy, first});
                if (in.size() == 1)
                    ++liveCells_;
            }
}

void GridBroadphase::leave(Proxy& proxy)
{
    const CellRange& range = proxy.cells;
    for (int x = range.lo[0]; x <= range.hi[0]; ++x)
        for (int y = range.lo[1]; y <= range.hi[1]; ++y)
            for (int z = range.lo[2]; z <= range.hi[2]; ++z) {
                Cell* cell = const_cast<Cell*>(findCell(cellKey(x, y, z)));
                NX_ASSERT(cell != nullptr);
                if (!cell)
                    continue;
                std::vector<Entry>& in = cell->in;
                const auto at = std::find_if(in.begin(), in.end(),
                                             [&](const Entry& e) { return e.proxy == &proxy; });
                NX_ASSERT(at != in.end());
                if (at == in.end())
                    continue;
                in.erase(at);
                if (in.empty())
                    --liveCells_;
            }
    proxy.cells = CellRange();
}

void GridBroadphase::markMoved(Proxy& proxy)
{
    if (!proxy.moved) {
        proxy.moved = true;
        moved_.push_back({proxy.m_uniqueId, &proxy});
    }
}

template <class Visit>
void GridBroadphase::forEachProxy(Visit visit) const
{
    for (Proxy* proxy : all_)
        if (proxy)
            visit(*proxy);
}

template <class Visit>
void GridBroadphase::forEachNear(const CellRange& range, Visit visit) const
{
    long long cells = 1;
    for (int k = 0; k < 3; ++k)
        cells *= static_cast<long long>(range.hi[k]) - range.lo[k] + 1;
    if (cells > kMostCellsPerQuery || cells > static_cast<long long>(liveCells_)) {
        forEachProxy(visit);
        return;
    }
    // The cells walk x, then y, then z, so the first of the query's cells that a proxy is
    // in is the corner where their ranges start to meet: along an axis where the cell is
    // the query's first, any proxy in it starts there or before; along any other, the proxy
    // must start at the cell. The keys' fields compare those axes at once.
    constexpr std::uint64_t kField = 0x1fffff;
    for (int x = range.lo[0]; x <= range.hi[0]; ++x) {
        const std::uint64_t maskX = x == range.lo[0] ? 0 : kField << 42;
        for (int y = range.lo[1]; y <= range.hi[1]; ++y) {
            const std::uint64_t maskXY = maskX | (y == range.lo[1] ? 0 : kField << 21);
            for (int z = range.lo[2]; z <= range.hi[2]; ++z) {
                const std::uint64_t key = cellKey(x, y, z);
                const Cell* cell = findCell(key);
                if (!cell)
                    continue;
                const std::uint64_t mask = maskXY | (z == range.lo[2] ? 0 : kField);
                const std::uint64_t wanted = key & mask;
                for (const Entry& entry : cell->in)
                    if ((entry.first & mask) == wanted)
                        visit(*entry.proxy);
            }
        }
    }
    for (Proxy* proxy : large_)
        visit(*proxy);
}

void GridBroadphase::link(Proxy& a, Proxy& b)
{
    a.partners.push_back(&b);
    b.partners.push_back(&a);
    ++pairCount_;
}

void GridBroadphase::unlink(Proxy& a, Proxy& b)
{
    const auto inA = std::find(a.partners.begin(), a.partners.end(), &b);
    const auto inB = std::find(b.partners.begin(), b.partners.end(), &a);
    NX_ASSERT(inA != a.partners.end() && inB != b.partners.end() && pairCount_ > 0);
    a.partners.erase(inA);
    b.partners.erase(inB);
    --pairCount_;
}

btBroadphaseProxy* GridBroadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax,
                                               int, void* userPtr, int collisionFilterGroup,
                                               int collisionFilterMask, btDispatcher*)
{
    auto* proxy = new Proxy(aabbMin, aabbMax, userPtr, collisionFilterGroup, collisionFilterMask);
    proxy->m_uniqueId = nextId_++;
    proxy->index = all_.size();
    all_.push_back(proxy);
    const CellRange range = rangeOf(aabbMin, aabbMax);
    if (isLarge(range)) {
        proxy->large = true;
        large_.push_back(proxy);
    } else {
        enter(*proxy, range);
    }
    markMoved(*proxy);
    return proxy;
}

void GridBroadphase::destroyProxy(btBroadphaseProxy* handle, btDispatcher* dispatcher)
{
    auto* proxy = static_cast<Proxy*>(handle);
    pairs_->removeOverlappingPairsContainingProxy(proxy, dispatcher);
    while (!proxy->partners.empty())
        unlink(*proxy, *proxy->partners.back());
    if (proxy->large)
        large_.erase(std::find(large_.begin(), large_.end(), proxy));
    else
        leave(*proxy);
    // A hole rather than an erase, so that releasing every body is not quadratic; the holes
    // go once they are half the list, and the order by creation stays.
    all_[proxy->index] = nullptr;
    if (++holes_ * 2 > all_.size()) {
        all_.erase(std::remove(all_.begin(), all_.end(), nullptr), all_.end());
        for (std::size_t i = 0; i < all_.size(); ++i)
            all_[i]->index = i;
        holes_ = 0;
    }
    if (proxy->moved)
        moved_.erase(std::find_if(moved_.begin(), moved_.end(),
                                  [&](const Moved& m) { return m.proxy == proxy; }));
    delete proxy;
}

void GridBroadphase::setAabb(btBroadphaseProxy* handle, const btVector3& aabbMin,
                             const btVector3& aabbMax, btDispatcher*)
{
    auto* proxy = static_cast<Proxy*>(handle);
    if (proxy->m_aabbMin == aabbMin && proxy->m_aabbMax == aabbMax)
        return;
    proxy->m_aabbMin = aabbMin;
    proxy->m_aabbMax = aabbMax;
    proxy->nextKnown = false;
    markMoved(*proxy);
}

void GridBroadphase::getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin,
                             btVector3& aabbMax) const
{
    aabbMin = proxy->m_aabbMin;
    aabbMax = proxy->m_aabbMax;
}

void GridBroadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo,
                             btBroadphaseRayCallback& rayCallback, const btVector3& aabbMin,
                             const btVector3& aabbMax)
{
    btVector3 lo = rayFrom, hi = rayFrom;
    lo.setMin(rayTo);
    hi.setMax(rayTo);
    forEachNear(rangeOf(lo + aabbMin, hi + aabbMax), [&](Proxy& proxy) {
        // The proxy's bounds grown by the cast shape's, against the ray within its reach.
        const btVector3 bounds[2] = {proxy.m_aabbMin - aabbMax, proxy.m_aabbMax - aabbMin};
        btScalar along = 1;
        if (btRayAabb2(rayFrom, rayCallback.m_rayDirectionInverse, rayCallback.m_signs, bounds,
                       along, 0, rayCallback.m_lambda_max))
            rayCallback.process(&proxy);
    });
}

void GridBroadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax,
                              btBroadphaseAabbCallback& callback)
{
    forEachNear(rangeOf(aabbMin, aabbMax), [&](Proxy& proxy) {
        if (overlaps(aabbMin, aabbMax, proxy.m_aabbMin, proxy.m_aabbMax))
            callback.process(&proxy);
    });
}

void GridBroadphase::updateBounds(btCollisionObject* const* objects, int count, int awake,
                                  bool continuous, WorkerPool* pool, btIDebugDraw* drawer)
{
    if (count <= 0)
        return;
    const std::size_t total = static_cast<std::size_t>(count);
    const bool spread = pool && pool->threads() > 1 && awake > 0 &&
                        static_cast<std::size_t>(awake) >= pool->scaled(kSpreadBoundsFrom);
    const std::size_t grain = spread ? pool->scaled(kObjectsPerChunk) : total;
    const std::size_t chunks = (total - 1) / grain + 1;
    movedIn_.resize(std::max(movedIn_.size(), chunks));
    overflowIn_.assign(chunks, 0);
    const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold,
                              gContactBreakingThreshold);
    // Each chunk writes its own objects' proxies and its own list of those that moved.
    const auto update = [&](std::size_t begin, std::size_t end) {
        const std::size_t chunk = begin / grain;
        std::vector<Moved>& moved = movedIn_[chunk];
        moved.clear();
        for (std::size_t i = begin; i < end; ++i) {
            btCollisionObject* object = objects[i];
            if (!object->isActive())
                continue;
            const btCollisionShape* shape = object->getCollisionShape();
            btVector3 lo, hi;
            shape->getAabb(object->getWorldTransform(), lo, hi);
            lo -= threshold;
            hi += threshold;
            if (continuous && object->getInternalType() == btCollisionObject::CO_RIGID_BODY &&
                !object->isStaticOrKinematicObject()) {
                btVector3 predictedLo, predictedHi;
                shape->getAabb(object->getInterpolationWorldTransform(), predictedLo,
                               predictedHi);
                predictedLo -= threshold;
                predictedHi += threshold;
                lo.setMin(predictedLo);
                hi.setMax(predictedHi);
            }
            if (!object->isStaticObject() && !((hi - lo).length2() < kMostBoundsLength2)) {
                object->setActivationState(DISABLE_SIMULATION);
                overflowIn_[chunk] = 1;
                continue;
            }
            auto* proxy = static_cast<Proxy*>(object->getBroadphaseHandle());
            if (!proxy || (proxy->m_aabbMin == lo && proxy->m_aabbMax == hi))
                continue;
            proxy->m_aabbMin = lo;
            proxy->m_aabbMax = hi;
            proxy->next = rangeOf(lo, hi);
            proxy->nextKnown = true;
            if (!proxy->moved) {
                proxy->moved = true;
                moved.push_back({proxy->m_uniqueId, proxy});
            }
        }
    };
    if (spread)
        pool->parallelFor(total, grain, update);
    else
        update(0, total);
    bool overflowed = false;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        moved_.insert(moved_.end(), movedIn_[chunk].begin(), movedIn_[chunk].end());
        overflowed = overflowed || overflowIn_[chunk];
    }
    if (overflowed && drawer && !overflowReported_) {
        overflowReported_ = true;
        drawer->reportErrorWarning(
            "A body's bounds grew beyond 1e6 units: it is taken out of the simulation\n");
    }
}

void GridBroadphase::search(const Proxy& proxy, Changes& out) const
{
    // A pair of two moved proxies is settled by the one of lower id, whose turn comes first.
    const auto settledBefore = [&](const Proxy& other) {
        return other.moved && other.m_uniqueId < proxy.m_uniqueId;
    };
    const std::size_t lostBefore = out.lost.size(), gainedBefore = out.gained.size();
    // Pairs whose bounds no longer overlap go; a pair with an unmoved proxy cannot have
    // changed, so only the moved ones' pairs are looked at.
    for (std::size_t i = proxy.partners.size(); i-- > 0;) {
        const Proxy& other = *proxy.partners[i];
        if (!settledBefore(other) &&
            !overlaps(proxy.m_aabbMin, proxy.m_aabbMax, other.m_aabbMin, other.m_aabbMax))
            out.lost.push_back(proxy.partners[i]);
    }
    const auto consider = [&](Proxy& other) {
        if (&other == &proxy || settledBefore(other) ||
            !overlaps(proxy.m_aabbMin, proxy.m_aabbMax, other.m_aabbMin, other.m_aabbMax))
            return;
        if (std::find(proxy.partners.begin(), proxy.partners.end(), &other) !=
            proxy.partners.end())
            return;
        out.gained.push_back(&other);
    };
    if (proxy.large)
        forEachProxy(consider);
    else
        forEachNear(proxy.cells, consider);
    out.counts.push_back(static_cast<std::uint32_t>(out.lost.size() - lostBefore));
    out.counts.push_back(static_cast<std::uint32_t>(out.gained.size() - gainedBefore));
}

void GridBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher)
{
    findPairs(dispatcher, nullptr);
}

void GridBroadphase::findPairs(btDispatcher* dispatcher, WorkerPool* pool)
{
    if (moved_.empty())
        return;
    // Mostly in order already: the world's objects are in the order they were made.
    const auto byId = [](const Moved& a, const Moved& b) { return a.id < b.id; };
    if (!std::is_sorted(moved_.begin(), moved_.end(), byId))
        std::sort(moved_.begin(), moved_.end(), byId);
    // Every moved proxy takes its new cells first, so that each one's search below sees
    // the others where they are now.
    for (const Moved& moved : moved_) {
        Proxy* proxy = moved.proxy;
        const CellRange range =
            proxy->nextKnown ? proxy->next : rangeOf(proxy->m_aabbMin, proxy->m_aabbMax);
        proxy->nextKnown = false;
        const bool large = isLarge(range);
        if (large && !proxy->large) {
            leave(*proxy);
            proxy->large = true;
            large_.push_back(proxy);
        } else if (!large && proxy->large) {
            // Small again (a fast body's swept bounds shrink when it slows down).
            large_.erase(std::find(large_.begin(), large_.end(), proxy));
            proxy->large = false;
            enter(*proxy, range);
        } else if (!large && !(range == proxy->cells)) {
            leave(*proxy);
            enter(*proxy, range);
        }
    }
    // The search reads the grid only, so the moved proxies search in chunks at once; the
    // changes then reach the pair cache in the moved proxies' order, as if each proxy had
    // searched and changed its pairs in turn.
    const std::size_t count = moved_.size();
    const bool spread = pool && pool->threads() > 1 && count >= pool->scaled(kSpreadSearchFrom);
    const std::size_t grain = spread ? pool->scaled(kMovedPerChunk) : count;
    const std::size_t chunks = (count - 1) / grain + 1;
    if (changes_.size() < chunks)
        changes_.resize(chunks);
    const auto searchChunk = [&](std::size_t begin, std::size_t end) {
        Changes& out = changes_[begin / grain];
        out.clear();
        for (std::size_t i = begin; i < end; ++i)
            search(*moved_[i].proxy, out);
    };
    if (spread)
        pool->parallelFor(count, grain, searchChunk);
    else
        searchChunk(0, count);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const Changes& found = changes_[chunk];
        const std::size_t begin = chunk * grain, end = std::min(count, begin + grain);
        std::size_t lost = 0, gained = 0;
        for (std::size_t i = begin; i < end; ++i) {
            Proxy* proxy = moved_[i].proxy;
            const std::uint32_t* counts = &found.counts[2 * (i - begin)];
            for (std::uint32_t n = 0; n < counts[0]; ++n) {
                Proxy* other = found.lost[lost++];
                pairs_->removeOverlappingPair(proxy, other, dispatcher);
                unlink(*proxy, *other);
            }
            for (std::uint32_t n = 0; n < counts[1]; ++n) {
                Proxy* other = found.gained[gained++];
                // The cache refuses pairs its filter does not want (two static bodies).
                if (pairs_->addOverlappingPair(proxy, other))
                    link(*proxy, *other);
            }
        }
    }
    for (const Moved& moved : moved_)
        moved.proxy->moved = false;
    moved_.clear();
}

void GridBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const
{
    aabbMin.setValue(-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT);
    aabbMax.setValue(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
}

} // namespace nx
