// The narrowphase with its contact generation spread over the scene's pool. Bullet's
// dispatcher makes algorithms and manifolds from pools that are not thread-safe, so the walk
// over the pairs stays on the stepping thread; only the pairs whose algorithm writes nothing
// but its own manifold (made with the algorithm) have their contacts made on the workers.
#pragma once

#include <btBulletCollisionCommon.h>

#include <vector>

namespace nx {

class WorkerPool;

/// Pairs per chunk of the spread contact generation: about 0.5 us a pair for the pile's
/// box-box pairs, so a chunk takes some 30 us.
constexpr int kPairsPerChunk = 64;
/// Fewer pairs than this to spread make their contacts on the stepping thread: below about
/// 1 ms of work the hand-off and the manifolds' trip between caches eat the gain.
constexpr int kSpreadFromPairs = 2048;

/// Contacts for every overlapping pair of `pairs`, as dispatcher.dispatchAllCollisionPairs
/// makes them: the same algorithms and manifolds, made in the same order, and the same
/// points. Box-box, box-plane and box-mesh pairs are gathered into `spread` (scratch, reused
/// from step to step) and their contacts made over `pool` in fixed chunks when there are
/// enough; with a null pool, a custom near callback or a dispatch other than discrete, this
/// is Bullet's own dispatch.
void dispatchPairs(btCollisionDispatcher& dispatcher, btOverlappingPairCache& pairs,
                   const btDispatcherInfo& info, WorkerPool* pool,
                   std::vector<btBroadphasePair*>& spread);

} // namespace nx
