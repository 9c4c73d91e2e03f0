#include "nx/src/SpreadNarrowphase.h"

#include "nx/src/Collision.h"
#include "nx/src/WorkerPool.h"

#include <BulletCollision/CollisionDispatch/btBoxBoxCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include <typeinfo>

namespace nx {
namespace {

btCollisionObject* objectOf(btBroadphaseProxy* proxy)
{
    return static_cast<btCollisionObject*>(proxy->m_clientObject);
}

// Algorithms whose contact generation reads the two objects (and a static mesh's tree) and
// writes only the manifold they made when they were made: safe on any thread, and
// independent of every other pair, so the order the pairs run in changes nothing.
// The exact types (not subclasses): cheaper than a cast on the stepping thread's walk.
bool runsAnywhere(const btCollisionAlgorithm& algorithm)
{
    const std::type_info& type = typeid(algorithm);
    return type == typeid(btBoxBoxCollisionAlgorithm) || type == typeid(BoxBoxCollision) ||
           type == typeid(BoxPlaneCollision) || type == typeid(BoxMeshCollision);
}

// The pair's contacts, as Bullet's default near callback makes them for a discrete step.
void collide(btBroadphasePair& pair, const btDispatcherInfo& info)
{
    btCollisionObject* object0 = objectOf(pair.m_pProxy0);
    btCollisionObject* object1 = objectOf(pair.m_pProxy1);
    btCollisionObjectWrapper wrap0(nullptr, object0->getCollisionShape(), object0,
                                   object0->getWorldTransform(), -1, -1);
    btCollisionObjectWrapper wrap1(nullptr, object1->getCollisionShape(), object1,
                                   object1->getWorldTransform(), -1, -1);
    btManifoldResult result(&wrap0, &wrap1);
    pair.m_algorithm->processCollision(&wrap0, &wrap1, info, &result);
}

} // namespace

void dispatchPairs(btCollisionDispatcher& dispatcher, btOverlappingPairCache& pairs,
                   const btDispatcherInfo& info, WorkerPool* pool,
                   std::vector<unsigned char>& leftOver)
{
    btBroadphasePairArray& array = pairs.getOverlappingPairArray();
    const std::size_t count = static_cast<std::size_t>(array.size());
    if (!pool || pool->threads() == 1 || count < pool->scaled(kSpreadFromPairs) ||
        info.m_dispatchFunc != btDispatcherInfo::DISPATCH_DISCRETE ||
        dispatcher.getNearCallback() != &btCollisionDispatcher::defaultNearCallback) {
        dispatcher.dispatchAllCollisionPairs(&pairs, info, &dispatcher);
        return;
    }
    // Spread: the pairs whose algorithm exists and runs anywhere make their contacts; every
    // other pair that needs them is left over, one flag per pair.
    leftOver.assign(count, 0);
    pool->parallelFor(count, pool->scaled(kPairsPerChunk), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            btBroadphasePair& pair = array[static_cast<int>(i)];
            if (!dispatcher.needsCollision(objectOf(pair.m_pProxy0), objectOf(pair.m_pProxy1)))
                continue;
            if (pair.m_algorithm && runsAnywhere(*pair.m_algorithm))
                collide(pair, info);
            else
                leftOver[i] = 1;
        }
    });
    // Then Bullet's walk over what is left, in the pair array's order: algorithms (and the
    // manifolds they make) are made in the order the dispatcher would make them, and the
    // pairs of other algorithms, which may make manifolds as they go, run here.
    for (std::size_t i = 0; i < count; ++i) {
        if (!leftOver[i])
            continue;
        btBroadphasePair& pair = array[static_cast<int>(i)];
        if (!pair.m_algorithm) {
            btCollisionObject* object0 = objectOf(pair.m_pProxy0);
            btCollisionObject* object1 = objectOf(pair.m_pProxy1);
            btCollisionObjectWrapper wrap0(nullptr, object0->getCollisionShape(), object0,
                                           object0->getWorldTransform(), -1, -1);
            btCollisionObjectWrapper wrap1(nullptr, object1->getCollisionShape(), object1,
                                           object1->getWorldTransform(), -1, -1);
            pair.m_algorithm =
                dispatcher.findAlgorithm(&wrap0, &wrap1, nullptr, BT_CONTACT_POINT_ALGORITHMS);
        }
        if (pair.m_algorithm)
            collide(pair, info);
    }
}

} // namespace nx
