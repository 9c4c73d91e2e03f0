// The grid broadphase against brute force: after every update its pairs are exactly the
// overlapping bounds its filter lets through, through small moves, jumps across the grid,
// large proxies, proxies made and destroyed, and reach the pair cache in the same order
// whether the search is spread over threads or not; its ray and box queries meet exactly the
// bounds a brute-force walk meets; and its own bounds update is Bullet's, bit for bit.
#include "nx/src/Broadphase.h"
#include "nx/src/WorkerPool.h"

#include <btBulletDynamicsCommon.h>

#include <LinearMath/btAabbUtil2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

// The pair cache's array as it is, in order: what the narrowphase walks.
std::vector<std::pair<int, int>> pairOrder(btOverlappingPairCache& cache)
{
    std::vector<std::pair<int, int>> order;
    btBroadphasePairArray& array = cache.getOverlappingPairArray();
    for (int i = 0; i < array.size(); ++i)
        order.emplace_back(array[i].m_pProxy0->m_uniqueId, array[i].m_pProxy1->m_uniqueId);
    return order;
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

// Two grids take the same updates: one searches on the calling thread, the other over four
// threads with chunks of a few proxies. Both must hold the brute-force pairs, in one order.
TEST(GridBroadphase, ItsPairsAreTheOverlapsItsFilterLetsThroughStepAfterStep)
{
    std::mt19937 random(25);
    btHashedOverlappingPairCache cache, spreadCache;
    nx::GridBroadphase grid(&cache), spreadGrid(&spreadCache);
    nx::WorkerPool pool(4);
    pool.setSizeDivisor(256);
    std::vector<Body> bodies;
    std::vector<btBroadphaseProxy*> spreadProxies;
    const auto make = [&](Body& body) {
        body.proxy = grid.createProxy(body.lo, body.hi, 0, nullptr, body.group, body.mask,
                                      nullptr);
        spreadProxies.push_back(spreadGrid.createProxy(body.lo, body.hi, 0, nullptr, body.group,
                                                       body.mask, nullptr));
    };
    const auto update = [&] {
        grid.calculateOverlappingPairs(nullptr);
        spreadGrid.findPairs(nullptr, &pool);
        ASSERT_EQ(pairsIn(cache), bruteForce(bodies));
        EXPECT_EQ(grid.pairCount(), pairsIn(cache).size());
        EXPECT_EQ(pairOrder(spreadCache), pairOrder(cache));
    };
    // A floor as wide as the world and a level block, static; 300 crates.
    bodies.push_back({btVector3(-1e6f, -10, -1e6f), btVector3(1e6f, 0, 1e6f), kStatic,
                      kAll ^ kStatic});
    bodies.push_back({btVector3(-100, 0, -100), btVector3(250, 350, 250), kStatic,
                      kAll ^ kStatic});
    for (int i = 0; i < 300; ++i)
        bodies.push_back(crateAt(random));
    for (Body& body : bodies)
        make(body);
    update();
    const std::uint64_t spreadBefore = pool.loopsSpread();

    const auto destroy = [&](std::size_t which) {
        grid.destroyProxy(bodies[which].proxy, nullptr);
        spreadGrid.destroyProxy(spreadProxies[which], nullptr);
        bodies[which].proxy = nullptr;
    };
    std::uniform_int_distribution<int> pick(2, static_cast<int>(bodies.size()) - 1);
    std::uniform_real_distribution<float> nudge(-3, 3), chance(0, 1);
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (int n = 0; n < 80; ++n) {
            const std::size_t which = static_cast<std::size_t>(pick(random));
            Body& body = bodies[which];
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
            spreadGrid.setAabb(spreadProxies[which], body.lo, body.hi, nullptr);
        }
        if (step % 10 == 5) {
            // One destroyed, one made.
            const std::size_t gone = static_cast<std::size_t>(pick(random));
            if (bodies[gone].proxy)
                destroy(gone);
            bodies.push_back(crateAt(random));
            make(bodies.back());
        }
        if (step == 40) {
            // Most of the crates released at once, as a scene switch does.
            for (std::size_t i = 2; i < bodies.size(); i += 3)
                for (std::size_t k = i; k < std::min(i + 2, bodies.size()); ++k)
                    if (bodies[k].proxy)
                        destroy(k);
        }
        update();
    }
    EXPECT_GT(pool.loopsSpread(), spreadBefore) << "the search never reached the workers";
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

namespace {

// Bounds as the broadphase holds them, bit for bit.
std::vector<float> boundsOf(btCollisionWorld& world)
{
    std::vector<float> bounds;
    btBroadphaseInterface& broadphase = *world.getBroadphase();
    for (int i = 0; i < world.getNumCollisionObjects(); ++i) {
        btVector3 lo, hi;
        broadphase.getAabb(world.getCollisionObjectArray()[i]->getBroadphaseHandle(), lo, hi);
        for (int k = 0; k < 3; ++k) {
            bounds.push_back(lo[k]);
            bounds.push_back(hi[k]);
        }
    }
    return bounds;
}

} // namespace

// Bullet's updateAabbs and the grid's own loop, alone and spread over threads, on the same
// bodies (awake, asleep, kinematic, static, one flung absurdly far): the same bounds to the
// bit, and the same bodies refreshed.
TEST(GridBroadphase, ItsBoundsUpdateIsBulletsBitForBit)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btHashedOverlappingPairCache cache;
    nx::GridBroadphase grid(&cache);
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &grid, &solver, &configuration);
    world.setForceUpdateAllAabbs(false);

    std::mt19937 random(26);
    std::uniform_real_distribution<float> where(-500, 500), angle(-3.2f, 3.2f), size(2, 30);
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    const auto pose = [&] {
        btQuaternion turn(btVector3(where(random), where(random), where(random)).normalized(),
                          angle(random));
        return btTransform(turn, btVector3(where(random), where(random), where(random)));
    };
    shapes.push_back(std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0));
    auto ground = std::make_unique<btRigidBody>(0, nullptr, shapes.back().get());
    world.addRigidBody(ground.get());
    bodies.push_back(std::move(ground));
    for (int i = 0; i < 400; ++i) {
        if (i % 5 == 4)
            shapes.push_back(std::make_unique<btSphereShape>(size(random)));
        else
            shapes.push_back(std::make_unique<btBoxShape>(
                btVector3(size(random), size(random), size(random))));
        auto body = std::make_unique<btRigidBody>(1, nullptr, shapes.back().get());
        body->setWorldTransform(pose());
        body->setInterpolationWorldTransform(pose());
        world.addRigidBody(body.get());
        if (i % 7 == 3)
            body->forceActivationState(ISLAND_SLEEPING);
        if (i % 11 == 5) {
            body->setCollisionFlags(body->getCollisionFlags() |
                                    btCollisionObject::CF_KINEMATIC_OBJECT);
            body->forceActivationState(DISABLE_DEACTIVATION);
        }
        bodies.push_back(std::move(body));
    }
    // Flung beyond any sense: its predicted pose is 1e7 units off.
    btRigidBody& flung = *bodies[17];
    flung.forceActivationState(ACTIVE_TAG);
    flung.setCollisionFlags(flung.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    flung.setInterpolationWorldTransform(
        btTransform(btQuaternion::getIdentity(), btVector3(1e7f, 0, 0)));

    const btVector3 stale(-1, -2, -3);
    const auto staleBounds = [&] {
        for (int i = 0; i < world.getNumCollisionObjects(); ++i)
            grid.setAabb(world.getCollisionObjectArray()[i]->getBroadphaseHandle(), stale,
                         stale, nullptr);
        grid.calculateOverlappingPairs(nullptr);
    };
    const auto activation = [&] {
        std::vector<int> states;
        for (const auto& body : bodies)
            states.push_back(body->getActivationState());
        return states;
    };
    const std::vector<int> before = activation();
    staleBounds();
    world.updateAabbs();
    const std::vector<float> bullets = boundsOf(world);
    const std::vector<int> bulletsActivation = activation();
    EXPECT_EQ(flung.getActivationState(), DISABLE_SIMULATION);

    nx::WorkerPool pool(4);
    pool.setSizeDivisor(64);
    for (nx::WorkerPool* on : {static_cast<nx::WorkerPool*>(nullptr), &pool}) {
        SCOPED_TRACE(on ? "spread" : "one thread");
        for (std::size_t i = 0; i < bodies.size(); ++i)
            bodies[i]->forceActivationState(before[i]);
        staleBounds();
        grid.updateBounds(&world.getCollisionObjectArray()[0], world.getNumCollisionObjects(),
                          world.getNumCollisionObjects(), true, on, nullptr);
        const std::vector<float> ours = boundsOf(world);
        ASSERT_EQ(ours.size(), bullets.size());
        EXPECT_EQ(std::memcmp(ours.data(), bullets.data(), ours.size() * sizeof(float)), 0);
        EXPECT_EQ(activation(), bulletsActivation);
        // And the pairs found from those bounds are the overlaps the filter lets through.
        grid.findPairs(world.getDispatcher(), on);
        PairSet expected;
        btCollisionObjectArray& objects = world.getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
            for (int j = i + 1; j < objects.size(); ++j) {
                btBroadphaseProxy* a = objects[i]->getBroadphaseHandle();
                btBroadphaseProxy* b = objects[j]->getBroadphaseHandle();
                if (TestAabbAgainstAabb2(a->m_aabbMin, a->m_aabbMax, b->m_aabbMin, b->m_aabbMax) &&
                    cache.needsBroadphaseCollision(a, b))
                    expected.insert({std::min(a->m_uniqueId, b->m_uniqueId),
                                     std::max(a->m_uniqueId, b->m_uniqueId)});
            }
        EXPECT_EQ(pairsIn(cache), expected);
    }
    EXPECT_GT(pool.loopsSpread(), 0u);
    for (auto& body : bodies)
        world.removeRigidBody(body.get());
}
