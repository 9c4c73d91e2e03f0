// The triangle mesh: geometry, the BVH shape read back from cooked data, internal-edge
// info, and the loaded pmap.
#include "nx/src/TriangleMesh.h"

#include "nx/src/BulletTuning.h"
#include "nx/src/Checksums.h"
#include "nx/src/CookedFormat.h"
#include "nx/src/PMapGrid.h"
#include "nx/src/Sdk.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstring>
#include <new>

namespace nx {
namespace {

struct AlignedFree {
    void operator()(unsigned char* p) const { btAlignedFree(p); }
};
using AlignedBytes = std::unique_ptr<unsigned char, AlignedFree>;

// The header fields of a serialised btQuantizedBvh, read from the raw image before Bullet
// is allowed to trust them (its own size computation would overflow on hostile counts).
struct BvhImageHeader {
    int nodeCount = 0;
    unsigned char quantized = 0;
    int traversalMode = 0;
    int subtreeCount = 0;
    float aabbMin[3] = {0, 0, 0};
    float aabbMax[3] = {0, 0, 0};
    float quantization[3] = {0, 0, 0};
};

// The image is Bullet's object laid out in memory. Its fields are protected, so a derived
// class names them, and a probe object tells where they lie.
class BvhImage : public btQuantizedBvh {
public:
    static BvhImageHeader read(const unsigned char* image)
    {
        static const Offsets offsets = locate();
        BvhImageHeader h;
        std::memcpy(&h.nodeCount, image + offsets.nodeCount, sizeof h.nodeCount);
        std::memcpy(&h.quantized, image + offsets.quantized, sizeof h.quantized);
        std::memcpy(&h.traversalMode, image + offsets.traversalMode, sizeof h.traversalMode);
        std::memcpy(&h.subtreeCount, image + offsets.subtreeCount, sizeof h.subtreeCount);
        std::memcpy(h.aabbMin, image + offsets.aabbMin, sizeof h.aabbMin);
        std::memcpy(h.aabbMax, image + offsets.aabbMax, sizeof h.aabbMax);
        std::memcpy(h.quantization, image + offsets.quantization, sizeof h.quantization);
        return h;
    }

private:
    struct Offsets {
        std::size_t nodeCount, quantized, traversalMode, subtreeCount;
        std::size_t aabbMin, aabbMax, quantization;
    };
    static_assert(sizeof(btTraversalMode) == sizeof(int), "traversal mode is read as an int");
    static_assert(sizeof(bool) == 1, "the quantization flag is read as one byte");

    template <class T>
    static std::size_t offsetIn(const btQuantizedBvh& probe, T btQuantizedBvh::*field)
    {
        return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*field)) -
                                        reinterpret_cast<const char*>(&probe));
    }
    static Offsets locate()
    {
        const btQuantizedBvh probe;
        return {offsetIn(probe, &BvhImage::m_curNodeIndex),
                offsetIn(probe, &BvhImage::m_useQuantization),
                offsetIn(probe, &BvhImage::m_traversalMode),
                offsetIn(probe, &BvhImage::m_subtreeHeaderCount),
                offsetIn(probe, &BvhImage::m_bvhAabbMin),
                offsetIn(probe, &BvhImage::m_bvhAabbMax),
                offsetIn(probe, &BvhImage::m_bvhQuantization)};
    }
};

std::size_t bvhImageSize(std::size_t nodes, std::size_t subtrees)
{
    return sizeof(btQuantizedBvh) + btQuantizedBvh::getAlignmentSerializationPadding() +
           nodes * sizeof(btQuantizedBvhNode) + subtrees * sizeof(btBvhSubtreeInfo);
}

bool allFinite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Checks what Bullet will trust in the raw image: counts, size, flags and bounds. The
// geometry's bounds must lie inside the BVH's, or queries would silently miss triangles.
bool headerIsSane(const BvhImageHeader& h, std::size_t imageSize, NxU32 numTriangles,
                  const btVector3& meshMin, const btVector3& meshMax)
{
    // Bullet builds exactly one leaf per triangle, hence 2n - 1 nodes.
    const long long expectedNodes = 2LL * numTriangles - 1;
    if (h.quantized != 1 || h.nodeCount != expectedNodes)
        return false;
    if (h.traversalMode < btQuantizedBvh::TRAVERSAL_STACKLESS ||
        h.traversalMode > btQuantizedBvh::TRAVERSAL_RECURSIVE)
        return false;
    if (h.subtreeCount < 0 || h.subtreeCount > h.nodeCount)
        return false;
    if (imageSize != bvhImageSize(static_cast<std::size_t>(h.nodeCount),
                                  static_cast<std::size_t>(h.subtreeCount)))
        return false;
    if (!allFinite(h.aabbMin, 3) || !allFinite(h.aabbMax, 3) || !allFinite(h.quantization, 3))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!(h.quantization[i] > 0) || h.aabbMin[i] > meshMin[i] || h.aabbMax[i] < meshMax[i])
            return false;
    }
    return true;
}

// Walks the node array as Bullet's traversals do (left child next, right child after the
// left subtree, escape index = subtree size) and proves every jump stays inside the array,
// every leaf names a real triangle of part 0, and every triangle has exactly one leaf.
bool nodesAreSane(const btQuantizedBvhNode* nodes, int nodeCount, NxU32 numTriangles)
{
    auto subtreeSize = [&](int i) -> long long {
        const int v = nodes[i].m_escapeIndexOrTriangleIndex;
        return v >= 0 ? 1 : -static_cast<long long>(v);
    };
    std::vector<bool> seen(numTriangles, false);
    std::vector<std::pair<int, int>> pending{{0, nodeCount}};
    while (!pending.empty()) {
        const auto [begin, end] = pending.back();
        pending.pop_back();
        const btQuantizedBvhNode& node = nodes[begin];
        if (node.isLeafNode()) {
            const NxU32 triangle = static_cast<NxU32>(node.getTriangleIndex());
            if (end != begin + 1 || node.getPartId() != 0 || triangle >= numTriangles ||
                seen[triangle])
                return false;
            seen[triangle] = true;
            continue;
        }
        // An inner node has two non-empty children, so it spans at least three nodes.
        if (subtreeSize(begin) != end - begin || end - begin < 3)
            return false;
        const int left = begin + 1;
        const long long leftEnd = left + subtreeSize(left);
        if (leftEnd >= end)
            return false;
        pending.push_back({left, static_cast<int>(leftEnd)});
        pending.push_back({static_cast<int>(leftEnd), end});
    }
    return true; // nodeCount == 2n - 1 leaves no room for a missing triangle
}

// The cache-friendly traversal walks each subtree header's range on its own.
bool subtreesAreSane(const btQuantizedBvhNode* nodes, int nodeCount,
                     const BvhSubtreeInfoArray& subtrees)
{
    for (int i = 0; i < subtrees.size(); ++i) {
        const btBvhSubtreeInfo& s = subtrees[i];
        if (s.m_rootNodeIndex < 0 || s.m_rootNodeIndex >= nodeCount || s.m_subtreeSize < 1)
            return false;
        const int v = nodes[s.m_rootNodeIndex].m_escapeIndexOrTriangleIndex;
        const long long size = v >= 0 ? 1 : -static_cast<long long>(v);
        if (size != s.m_subtreeSize)
            return false;
    }
    return true;
}

std::uint64_t fingerprintOf(const std::vector<float>& vertices,
                            const std::vector<std::uint32_t>& indices)
{
    // Over the counts and the raw little-endian bytes.
    const std::uint64_t counts[2] = {vertices.size(), indices.size()};
    return Fnv1a64()
        .add(counts, sizeof counts)
        .add(vertices.data(), vertices.size() * sizeof(float))
        .add(indices.data(), indices.size() * sizeof(std::uint32_t))
        .value();
}

} // namespace

struct TriangleMeshImpl::Data {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    btVector3 boundsMin{0, 0, 0};
    btVector3 boundsMax{0, 0, 0};
    std::uint64_t fingerprint = 0;

    AlignedBytes bvhImage;           // the BVH lives in here; must outlive the shape
    btQuantizedBvh* bvh = nullptr;   // in-place object inside bvhImage
    std::unique_ptr<btTriangleIndexVertexArray> meshInterface; // points into the vectors
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    std::unique_ptr<btTriangleInfoMap> triangleInfo;
    MeshEdges edges;

    std::unique_ptr<PMapGrid> pmap;

    ~Data()
    {
        // Reverse order of construction: the shape refers to everything below it.
        shape.reset();
        triangleInfo.reset();
        meshInterface.reset();
        if (bvh)
            bvh->~btQuantizedBvh(); // its arrays view bvhImage and free nothing
    }
};

TriangleMeshImpl::TriangleMeshImpl() : d_(new Data) {}
TriangleMeshImpl::~TriangleMeshImpl() = default;

std::size_t TriangleMeshImpl::maxBvhBytes(NxU32 numTriangles)
{
    const std::size_t nodes = 2 * static_cast<std::size_t>(numTriangles);
    return bvhImageSize(nodes, nodes);
}

std::unique_ptr<TriangleMeshImpl> TriangleMeshImpl::fromCooked(
    std::vector<float> vertices, std::vector<std::uint32_t> indices,
    std::vector<unsigned char> bvhBytes)
{
    if (vertices.empty() || vertices.size() % 3 != 0 || indices.empty() ||
        indices.size() % 3 != 0)
        return nullptr;
    const std::size_t numVertices = vertices.size() / 3;
    const std::size_t numTriangles = indices.size() / 3;
    if (numVertices > kMaxCookedVertices || numTriangles > kMaxCookedTriangles)
        return nullptr;
    if (!allFinite(vertices.data(), static_cast<int>(vertices.size())))
        return nullptr;
    for (std::uint32_t index : indices)
        if (index >= numVertices)
            return nullptr;
    if (bvhBytes.size() < sizeof(btQuantizedBvh) ||
        bvhBytes.size() > maxBvhBytes(static_cast<NxU32>(numTriangles)))
        return nullptr;

    std::unique_ptr<TriangleMeshImpl> mesh(new TriangleMeshImpl);
    Data& d = *mesh->d_;
    d.vertices = std::move(vertices);
    d.indices = std::move(indices);
    d.fingerprint = fingerprintOf(d.vertices, d.indices);
    d.boundsMin.setValue(d.vertices[0], d.vertices[1], d.vertices[2]);
    d.boundsMax = d.boundsMin;
    for (std::size_t i = 0; i < d.vertices.size(); i += 3) {
        const btVector3 v(d.vertices[i], d.vertices[i + 1], d.vertices[i + 2]);
        d.boundsMin.setMin(v);
        d.boundsMax.setMax(v);
    }

    // Bullet's in-place image needs 16-byte alignment and must stay where it is.
    const std::size_t imageSize = bvhBytes.size();
    d.bvhImage.reset(static_cast<unsigned char*>(btAlignedAlloc(imageSize, 16)));
    if (!d.bvhImage)
        return nullptr;
    std::memcpy(d.bvhImage.get(), bvhBytes.data(), imageSize);
    bvhBytes = {};
    const BvhImageHeader header = BvhImage::read(d.bvhImage.get());
    if (!headerIsSane(header, imageSize, static_cast<NxU32>(numTriangles), d.boundsMin,
                      d.boundsMax))
        return nullptr;
    d.bvh = btQuantizedBvh::deSerializeInPlace(d.bvhImage.get(),
                                               static_cast<unsigned>(imageSize), false);
    if (!d.bvh || !d.bvh->isQuantized())
        return nullptr;
    const QuantizedNodeArray& nodes = d.bvh->getQuantizedNodeArray();
    if (nodes.size() != header.nodeCount ||
        !nodesAreSane(&nodes[0], nodes.size(), static_cast<NxU32>(numTriangles)) ||
        !subtreesAreSane(&nodes[0], nodes.size(), d.bvh->getSubtreeInfoArray()))
        return nullptr;

    d.meshInterface.reset(new btTriangleIndexVertexArray(
        static_cast<int>(numTriangles), reinterpret_cast<int*>(d.indices.data()),
        3 * static_cast<int>(sizeof(std::uint32_t)), static_cast<int>(numVertices),
        d.vertices.data(), 3 * static_cast<int>(sizeof(float))));
    // No BVH build here: the cooked one is attached as it is.
    d.shape.reset(new btBvhTriangleMeshShape(d.meshInterface.get(), true, false));
    // Bullet's own deserialiser hands the same image out as a btOptimizedBvh, which adds no
    // data to btQuantizedBvh; the shape only calls btQuantizedBvh's traversals on it.
    d.shape->setOptimizedBvh(reinterpret_cast<btOptimizedBvh*>(d.bvh));

    // Crates sliding across the shared edge of two coplanar triangles must not hit a bump.
    d.triangleInfo.reset(new btTriangleInfoMap);
    tuning::configureEdges(*d.triangleInfo);
    btGenerateInternalEdgeInfo(d.shape.get(), d.triangleInfo.get());
    // Box contacts take the mesh's edges from here (Collision.cpp).
    d.edges = classifyEdges(d.vertices, d.indices);
    d.shape->setUserPointer(mesh.get());
    return mesh;
}

NxU32 TriangleMeshImpl::getNbVertices() const
{
    return static_cast<NxU32>(d_->vertices.size() / 3);
}

NxU32 TriangleMeshImpl::getNbTriangles() const
{
    return static_cast<NxU32>(d_->indices.size() / 3);
}

bool TriangleMeshImpl::loadPMap(const NxPMap& pmap)
{
    std::unique_ptr<PMapGrid> grid =
        decodePMap(pmap.data, pmap.dataSize, d_->fingerprint, boundsMin(), boundsMax(),
                   getNbTriangles());
    if (!grid || !pmapAgreesWithMesh(*grid, *this))
        return false;
    // A pending step's worker may be reading the pmap (push-out): swap it, and free the old
    // one, only once no scene is stepping. Decoding above needs no wait.
    if (owner_)
        owner_->waitIdle();
    d_->pmap = std::move(grid);
    return true;
}

bool TriangleMeshImpl::hasPMap() const { return d_->pmap != nullptr; }

bool TriangleMeshImpl::isPointInside(const NxVec3& point) const
{
    const float p[3] = {point.x, point.y, point.z};
    std::uint32_t cell;
    return d_->pmap && d_->pmap->cellOf(p, cell) && d_->pmap->inside(cell);
}

bool TriangleMeshImpl::nearestOutside(const NxVec3& point, NxVec3& outside) const
{
    const PMapGrid* grid = d_->pmap.get();
    const float p[3] = {point.x, point.y, point.z};
    std::uint32_t cell;
    if (!grid || !grid->cellOf(p, cell) || !grid->inside(cell))
        return false;
    const std::uint32_t target = grid->nearestOutside[cell];
    if (target == PMapGrid::kNoCell)
        return false;
    float centre[3];
    grid->cellCentre(target, centre);
    outside.set(centre[0], centre[1], centre[2]);
    return true;
}

bool TriangleMeshImpl::nearestOutside(const btVector3& point, btVector3& outside) const
{
    NxVec3 result;
    if (!nearestOutside(NxVec3(point.x(), point.y(), point.z()), result))
        return false;
    outside.setValue(result.x, result.y, result.z);
    return true;
}

const std::vector<float>& TriangleMeshImpl::vertices() const { return d_->vertices; }
const std::vector<std::uint32_t>& TriangleMeshImpl::indices() const { return d_->indices; }
std::uint64_t TriangleMeshImpl::fingerprint() const { return d_->fingerprint; }

NxVec3 TriangleMeshImpl::boundsMin() const
{
    return {d_->boundsMin.x(), d_->boundsMin.y(), d_->boundsMin.z()};
}

NxVec3 TriangleMeshImpl::boundsMax() const
{
    return {d_->boundsMax.x(), d_->boundsMax.y(), d_->boundsMax.z()};
}

btBvhTriangleMeshShape* TriangleMeshImpl::staticShape() const { return d_->shape.get(); }
btTriangleInfoMap* TriangleMeshImpl::triangleInfoMap() const { return d_->triangleInfo.get(); }
const MeshEdges& TriangleMeshImpl::edges() const { return d_->edges; }

btStridingMeshInterface* TriangleMeshImpl::meshInterface() const
{
    return d_->meshInterface.get();
}

} // namespace nx
