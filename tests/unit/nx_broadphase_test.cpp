// The grid broadphase against brute force: after every update its pairs are exactly the
// overlapping bounds its filter lets through, through small moves, jumps across the grid,
// large proxies, proxies made and destroyed; and its ray and box queries meet exactly the
// bounds a brute-force walk meets.
#include "nx/src/Broadphase.h"

#include <LinearMath/btAabbUtil2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using PairSet = std::set<std::pair<int, int>>;

struct Body {
    btVector3 lo, hi;
    int group, mask;
    btBroadphaseProxy* proxy = nullptr;
};

bool overlap(const Body& a, const Body& b)
{
    return TestAabbAgainstAabb2(a.lo, a.hi, b.lo, b.hi);
}

bool wanted(const Body& a, const Body& b)
{
    return (a.group & b.mask) != 0 && (b.group & a.mask) != 0;
}

PairSet pairsIn(btOverlappingPairCache& cache)
{
    PairSet pairs;
    btBroadphasePairArray& array = cache.getOverlappingPairArray();
    for (int i = 0; i < array.size(); ++i) {
        const int a = array[i].m_pProxy0->m_uniqueId, b = array[i].m_pProxy1->m_uniqueId;
        pairs.insert({std::min(a, b), std::max(a, b)});
    }
    return pairs;
}

PairSet bruteForce(const std::vector<Body>& bodies)
{
    PairSet pairs;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        for (std::size_t j = i + 1; j < bodies.size(); ++j) {
            const Body &a = bodies[i], &b = bodies[j];
            if (a.proxy && b.proxy && overlap(a, b) && wanted(a, b)) {
                const int x = a.proxy->m_uniqueId, y = b.proxy->m_uniqueId;
                pairs.insert({std::min(x, y), std::max(x, y)});
            }
        }
    return pairs;
}

constexpr int kDynamic = btBroadphaseProxy::DefaultFilter;
constexpr int kStatic = btBroadphaseProxy::StaticFilter;
constexpr int kAll = btBroadphaseProxy::AllFilter;

// Crate-sized bounds somewhere in a region a few hundred units across.
Body crateAt(std::mt19937& random)
{
    std::uniform_real_distribution<float> where(-300, 300), size(20, 70);
    const btVector3 lo(where(random), where(random) + 300, where(random));
    return {lo, lo + btVector3(size(random), size(random), size(random)), kDynamic, kAll};
}

struct Collector : btBroadphaseRayCallback {
    std::set<int> met;
    bool process(const btBroadphaseProxy* proxy) override
    {
        met.insert(proxy->m_uniqueId);
        return true;
    }
};

struct BoxCollector : btBroadphaseAabbCallback {
    std::set<int> met;
    bool process(const btBroadphaseProxy* proxy) override
    {
        met.insert(proxy->m_uniqueId);
        return true;
    }
};

} // namespace

TEST(GridBroadphase, ItsPairsAreTheOverlapsItsFilterLetsThroughStepAfterStep)
{
    std::mt19937 random(25);
    btHashedOverlappingPairCache cache;
    nx::GridBroadphase grid(&cache);
    std::vector<Body> bodies;
    // A floor as wide as the world and a level block, static; 300 crates.
    bodies.push_back({btVector3(-1e6f, -10, -1e6f), btVector3(1e6f, 0, 1e6f), kStatic,
                      kAll ^ kStatic});
    bodies.push_back({btVector3(-100, 0, -100), btVector3(250, 350, 250), kStatic,
                      kAll ^ kStatic});
    for (int i = 0; i < 300; ++i)
        bodies.push_back(crateAt(random));
    for (Body& body : bodies)
        body.proxy = grid.createProxy(body.lo, body.hi, 0, nullptr, body.group, body.mask,
                                      nullptr);
    grid.calculateOverlappingPairs(nullptr);
    ASSERT_EQ(pairsIn(cache), bruteForce(bodies));

    std::uniform_int_distribution<int> pick(2, static_cast<int>(bodies.size()) - 1);
    std::uniform_real_distribution<float> nudge(-3, 3), chance(0, 1);
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (int n = 0; n < 80; ++n) {
            Body& body = bodies[static_cast<std::size_t>(pick(random))];
            if (!body.proxy)
                continue;
            const float roll = chance(random);
            btVector3 move(nudge(random), nudge(random), nudge(random));
            if (roll < 0.05f)
                move *= 200; // a jump across many cells, as a throw or a teleport makes
            body.lo += move;
            body.hi += move;
            if (roll > 0.97f)
                body.hi += btVector3(400, 0, 0); // grown into a large proxy
            else if (body.hi.x() - body.lo.x() > 300 && roll > 0.5f)
                body.hi.setX(body.lo.x() + 50); // and back into the grid
            grid.setAabb(body.proxy, body.lo, body.hi, nullptr);
        }
        if (step % 10 == 5) {
            // One destroyed, one made.
            Body& gone = bodies[static_cast<std::size_t>(pick(random))];
            if (gone.proxy) {
                grid.destroyProxy(gone.proxy, nullptr);
                gone.proxy = nullptr;
            }
            Body made = crateAt(random);
            made.proxy = grid.createProxy(made.lo, made.hi, 0, nullptr, made.group, made.mask,
                                          nullptr);
            bodies.push_back(made);
        }
        grid.calculateOverlappingPairs(nullptr);
        ASSERT_EQ(pairsIn(cache), bruteForce(bodies));
        EXPECT_EQ(grid.pairCount(), pairsIn(cache).size());
    }
}

TEST(GridBroadphase, RaysAndBoxesMeetWhatABruteForceWalkMeets)
{
    std::mt19937 random(7);
    btHashedOverlappingPairCache cache;
    nx::GridBroadphase grid(&cache);
    std::vector<Body> bodies;
    bodies.push_back({btVector3(-1e6f, -10, -1e6f), btVector3(1e6f, 0, 1e6f), kStatic,
                      kAll ^ kStatic});
    for (int i = 0; i < 300; ++i)
        bodies.push_back(crateAt(random));
    for (Body& body : bodies)
        body.proxy = grid.createProxy(body.lo, body.hi, 0, nullptr, body.group, body.mask,
                                      nullptr);
    grid.calculateOverlappingPairs(nullptr);

    std::uniform_real_distribution<float> where(-400, 400), along(-60, 60);
    const btVector3 castHalf(20, 20, 20);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE("query " + std::to_string(n));
        // Short sweeps (a sub-step's travel, with a cast shape's bounds) and long rays.
        const btVector3 from(where(random), where(random) + 300, where(random));
        const btVector3 to = n % 2 ? from + btVector3(along(random), along(random), along(random))
                                   : btVector3(where(random), where(random), where(random));
        const btVector3 grow = n % 4 == 1 ? castHalf : btVector3(0, 0, 0);
        Collector ray;
        const btVector3 direction = to - from;
        for (int k = 0; k < 3; ++k) {
            ray.m_rayDirectionInverse[k] =
                direction[k] == 0 ? BT_LARGE_FLOAT : 1 / direction[k];
            ray.m_signs[k] = ray.m_rayDirectionInverse[k] < 0;
        }
        ray.m_lambda_max = 1;
        grid.rayTest(from, to, ray, -grow, grow);
        std::set<int> expected;
        for (const Body& body : bodies) {
            const btVector3 bounds[2] = {body.lo - grow, body.hi + grow};
            btScalar t = 1;
            if (btRayAabb2(from, ray.m_rayDirectionInverse, ray.m_signs, bounds, t, 0, 1))
                expected.insert(body.proxy->m_uniqueId);
        }
        EXPECT_EQ(ray.met, expected);

        BoxCollector box;
        const btVector3 lo = from - castHalf * 2, hi = from + castHalf * 2;
        grid.aabbTest(lo, hi, box);
        std::set<int> inside;
        for (const Body& body : bodies)
            if (TestAabbAgainstAabb2(lo, hi, body.lo, body.hi))
                inside.insert(body.proxy->m_uniqueId);
        EXPECT_EQ(box.met, inside);
    }
}
