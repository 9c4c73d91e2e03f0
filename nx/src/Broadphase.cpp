#include "nx/src/Broadphase.h"

#include "nx/src/Assert.h"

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
    bool large = false;
    bool moved = false;
    unsigned stamp = 0;
    std::vector<Proxy*> partners;  // the proxies it has a pair with, in the order they came
};

namespace {

// Cell coordinates fit in 21 bits each; bounds beyond them make a proxy large.
constexpr int kCellLimit = 1 << 20;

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

} // namespace

bool GridBroadphase::CellRange::operator==(const CellRange& o) const
{
    return std::equal(lo, lo + 3, o.lo) && std::equal(hi, hi + 3, o.hi);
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
    CellRange range;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::floor(static_cast<double>(aabbMin[k]) / kCellSize);
        const double hi = std::floor(static_cast<double>(aabbMax[k]) / kCellSize);
        if (!(lo >= -kCellLimit && hi < kCellLimit && lo <= hi)) {
            // Beyond the grid, or not finite: counted as covering everything.
            range.lo[k] = -kCellLimit;
            range.hi[k] = kCellLimit - 1;
            continue;
        }
        range.lo[k] = static_cast<int>(lo);
        range.hi[k] = static_cast<int>(hi);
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

void GridBroadphase::enter(Proxy& proxy, const CellRange& range)
{
    proxy.cells = range;
    for (int x = range.lo[0]; x <= range.hi[0]; ++x)
        for (int y = range.lo[1]; y <= range.hi[1]; ++y)
            for (int z = range.lo[2]; z <= range.hi[2]; ++z)
                cells_[cellKey(x, y, z)].push_back(&proxy);
}

void GridBroadphase::leave(Proxy& proxy)
{
    const CellRange& range = proxy.cells;
    for (int x = range.lo[0]; x <= range.hi[0]; ++x)
        for (int y = range.lo[1]; y <= range.hi[1]; ++y)
            for (int z = range.lo[2]; z <= range.hi[2]; ++z) {
                const auto cell = cells_.find(cellKey(x, y, z));
                NX_ASSERT(cell != cells_.end());
                if (cell == cells_.end())
                    continue;
                std::vector<Proxy*>& in = cell->second;
                const auto at = std::find(in.begin(), in.end(), &proxy);
                NX_ASSERT(at != in.end());
                in.erase(at);
                if (in.empty())
                    cells_.erase(cell);
            }
    proxy.cells = CellRange();
}

void GridBroadphase::markMoved(Proxy& proxy)
{
    if (!proxy.moved) {
        proxy.moved = true;
        moved_.push_back(&proxy);
    }
}

template <class Visit>
void GridBroadphase::forEachNear(const btVector3& aabbMin, const btVector3& aabbMax, Visit visit)
{
    const unsigned stamp = ++stamp_;
    const auto once = [&](Proxy* proxy) {
        if (proxy->stamp != stamp) {
            proxy->stamp = stamp;
            visit(*proxy);
        }
    };
    const CellRange range = rangeOf(aabbMin, aabbMax);
    long long cells = 1;
    for (int k = 0; k < 3; ++k)
        cells *= static_cast<long long>(range.hi[k]) - range.lo[k] + 1;
    if (cells > kMostCellsPerQuery || cells > static_cast<long long>(cells_.size())) {
        for (Proxy* proxy : all_)
            once(proxy);
        return;
    }
    for (int x = range.lo[0]; x <= range.hi[0]; ++x)
        for (int y = range.lo[1]; y <= range.hi[1]; ++y)
            for (int z = range.lo[2]; z <= range.hi[2]; ++z) {
                const auto cell = cells_.find(cellKey(x, y, z));
                if (cell != cells_.end())
                    for (Proxy* proxy : cell->second)
                        once(proxy);
            }
    for (Proxy* proxy : large_)
        once(proxy);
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
    all_.erase(std::find(all_.begin(), all_.end(), proxy));
    if (proxy->moved)
        moved_.erase(std::find(moved_.begin(), moved_.end(), proxy));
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
    forEachNear(lo + aabbMin, hi + aabbMax, [&](Proxy& proxy) {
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
    forEachNear(aabbMin, aabbMax, [&](Proxy& proxy) {
        if (overlaps(aabbMin, aabbMax, proxy.m_aabbMin, proxy.m_aabbMax))
            callback.process(&proxy);
    });
}

void GridBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher)
{
    if (moved_.empty())
        return;
    std::sort(moved_.begin(), moved_.end(),
              [](const Proxy* a, const Proxy* b) { return a->m_uniqueId < b->m_uniqueId; });
    // Every moved proxy takes its new cells first, so that each one's search below sees
    // the others where they are now.
    for (Proxy* proxy : moved_) {
        const CellRange range = rangeOf(proxy->m_aabbMin, proxy->m_aabbMax);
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
    for (Proxy* proxy : moved_) {
        // Pairs whose bounds no longer overlap go; a pair with an unmoved proxy cannot have
        // changed, so only the moved ones' pairs are looked at.
        for (std::size_t i = proxy->partners.size(); i-- > 0;) {
            Proxy* other = proxy->partners[i];
            if (!overlaps(proxy->m_aabbMin, proxy->m_aabbMax, other->m_aabbMin,
                          other->m_aabbMax)) {
                pairs_->removeOverlappingPair(proxy, other, dispatcher);
                unlink(*proxy, *other);
            }
        }
        const auto consider = [&](Proxy& other) {
            if (&other == proxy ||
                !overlaps(proxy->m_aabbMin, proxy->m_aabbMax, other.m_aabbMin, other.m_aabbMax))
                return;
            if (std::find(proxy->partners.begin(), proxy->partners.end(), &other) !=
                proxy->partners.end())
                return;
            // The cache refuses pairs its filter does not want (two static bodies).
            if (pairs_->addOverlappingPair(proxy, &other))
                link(*proxy, other);
        };
        if (proxy->large) {
            ++stamp_;
            for (Proxy* other : all_)
                consider(*other);
        } else {
            forEachNear(proxy->m_aabbMin, proxy->m_aabbMax, consider);
        }
        proxy->moved = false;
    }
    moved_.clear();
}

void GridBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const
{
    aabbMin.setValue(-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT);
    aabbMax.setValue(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
}

} // namespace nx
