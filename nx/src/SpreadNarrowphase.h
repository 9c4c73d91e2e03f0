// The narrowphase with its contact generation spread over the scene's pool. Bullet's
// dispatcher makes algorithms and manifolds from pools that are not thread-safe, so making
// them stays on the stepping thread; the pairs whose algorithm already exists and writes
// nothing but its own manifold (made with the algorithm) make their contacts on the workers.
#pragma once

#include <btBulletCollisionCommon.h>

#include <vector>

namespace nx {

class WorkerPool;

/// Pairs per chunk of the spread contact generation: about 0.5 us a pair in the pile, so a
/// chunk takes some 30 us.
constexpr int kPairsPerChunk = 64;
/// Fewer overlapping pairs than this make their contacts on the stepping thread: below about
/// 1 ms of work the hand-off and the manifolds' trip between caches eat the gain.
constexpr int kSpreadFromPairs = 2048;

/// Contacts for every overlapping pair of `pairs`, as dispatcher.dispatchAllCollisionPairs
/// makes them: the same algorithms and manifolds, made in the same order, and the same
/// points. With enough pairs, the box-box, box-plane and box-mesh pairs whose algorithm
/// exists make their contacts over `pool` in fixed chunks, and the others (`leftOver` marks
/// them; scratch, reused from step to step) then run in the array's order on this thread.
/// With a null pool, a custom near callback or a dispatch other than discrete, this is
/// Bullet's own dispatch.
void dispatchPairs(btCollisionDispatcher& dispatcher, btOverlappingPairCache& pairs,
                   const btDispatcherInfo& info, WorkerPool* pool,
                   std::vector<unsigned char>& leftOver);

} // namespace nx
