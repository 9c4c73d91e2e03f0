// Cooking: triangle-mesh descriptors to our cooked format (CookedFormat.h) and back.
#include "nx/src/Checksums.h"
#include "nx/src/CookedFormat.h"
#include "nx/src/TriangleMesh.h"

#include <btBulletCollisionCommon.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

// Turns a triangle-mesh descriptor into a checksummed byte stream with a prebuilt BVH, and turns
// such a stream back into a mesh. NxCookTriangleMesh validates the descriptor, packs its strided
// vertices and indices into tight arrays, builds the BVH over them and sends everything through
// CookedWriter; readCookedMesh takes the same fields in the same order through CookedReader. Both
// wrappers feed a running CRC as they go, so a change to one sequence needs the same change in the
// other. Cooking is refused unless NxInitCooking has raised the shared open count, while reading
// does not consult it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the cooked format stores host-order dwords and Bullet's host-order BVH image");

namespace nx {
namespace {

// Opens not yet matched by a close, so independent users can each open and close cooking; it stays
// available while the count is above zero.
std::atomic<int> cookingOpen{0};

NxU32 indexSizeOf(const NxTriangleMeshDesc& desc)
{
    return (desc.flags & NX_MF_16_BIT_INDICES) ? 2u : 4u;
}

// The index is widened to size_t before the multiplication because the product can pass 32 bits:
// 3145728 vertices at a stride of 2048 bytes span 6442450944 bytes.
const unsigned char* pointAt(const NxTriangleMeshDesc& desc, NxU32 i)
{
    return static_cast<const unsigned char*>(desc.points) +
           static_cast<std::size_t>(i) * desc.pointStrideBytes;
}

// The three indices of triangle `t`, whichever width the descriptor uses.
void triangleAt(const NxTriangleMeshDesc& desc, NxU32 t, NxU32 out[3])
{
    const unsigned char* p = static_cast<const unsigned char*>(desc.triangles) +
                             static_cast<std::size_t>(t) * desc.triangleStrideBytes;
    for (int k = 0; k < 3; ++k) {
        if (indexSizeOf(desc) == 2) {
            NxU16 v;
            // Copied rather than read through a cast pointer, since the caller's base and stride
            // need not align the index.
            std::memcpy(&v, p + 2 * k, sizeof v);
            out[k] = v;
        } else {
            std::memcpy(&out[k], p + 4 * k, sizeof out[k]);
        }
    }
}

// Sends each field to the stream and to the checksum alike. seal() writes the CRC without adding
// it to itself, so it has to be the last call.
class CookedWriter {
public:
    explicit CookedWriter(NxStream& stream) : stream_(stream) {}
    void dword(NxU32 v)
    {
        crc_.add(&v, sizeof v);
        stream_.storeDword(v);
    }
    void buffer(const void* data, std::size_t size)
    {
        crc_.add(data, size);
        stream_.storeBuffer(data, static_cast<NxU32>(size));
    }
    void seal() { stream_.storeDword(crc_.value()); }

private:
    NxStream& stream_;
    Crc32 crc_;
};

class CookedReader {
public:
    explicit CookedReader(const NxStream& stream) : stream_(stream) {}
    NxU32 dword()
    {
        const NxU32 v = stream_.readDword();
        crc_.add(&v, sizeof v);
        return v;
    }
    void buffer(void* data, std::size_t size)
    {
        stream_.readBuffer(data, static_cast<NxU32>(size));
        // Added after the read, because only then does the buffer hold the bytes that were
        // written.
        crc_.add(data, size);
    }
    /// Reads the stored checksum and compares it with the bytes read so far.
    bool sealIntact() { return stream_.readDword() == crc_.value(); }

private:
    const NxStream& stream_;
    Crc32 crc_;
};

} // namespace

std::unique_ptr<TriangleMeshImpl> readCookedMesh(const NxStream& stream)
{
    CookedReader in(stream);
    if (in.dword() != kCookedMeshMagic || in.dword() != kCookedMeshVersion)
        return nullptr;
    // Counts are checked before anything is allocated for them.
    const NxU32 numVertices = in.dword();
    const NxU32 numTriangles = in.dword();
    if (numVertices == 0 || numVertices > kMaxCookedVertices || numTriangles == 0 ||
        numTriangles > kMaxCookedTriangles)
        return nullptr;
    std::vector<float> vertices(3 * static_cast<std::size_t>(numVertices));
    in.buffer(vertices.data(), vertices.size() * sizeof(float));
    std::vector<std::uint32_t> indices(3 * static_cast<std::size_t>(numTriangles));
    in.buffer(indices.data(), indices.size() * sizeof(std::uint32_t));
    const NxU32 bvhSize = in.dword();
    // The size comes from the stream and is bounded by the triangle count before the allocation;
    // otherwise a damaged field could ask for nearly 4 GB.
    if (bvhSize == 0 || bvhSize > TriangleMeshImpl::maxBvhBytes(numTriangles))
        return nullptr;
    std::vector<unsigned char> bvh(bvhSize);
    in.buffer(bvh.data(), bvh.size());
    // Streams carry no length: a short one reads as zeros, which the checksum refuses.
    if (!in.sealIntact())
        return nullptr;
    // The checksum only catches accidents; fromCooked checks indices and the BVH itself.
    return TriangleMeshImpl::fromCooked(std::move(vertices), std::move(indices),
                                        std::move(bvh));
}

} // namespace nx

bool NxTriangleMeshDesc::isValid() const
{
    if (numVertices == 0 || numTriangles == 0 || numVertices > nx::kMaxCookedVertices ||
        numTriangles > nx::kMaxCookedTriangles)
        return false;
    if (!points || !triangles)
        return false;
    // A stride may exceed its element but not cut into it: points need at least 12 bytes,
    // triangles 6 with 16-bit indices and 12 with 32-bit ones. The loops below read through these
    // pointers and strides, so they must stay after these checks.
    if (pointStrideBytes < 3 * sizeof(NxF32) || triangleStrideBytes < 3 * nx::indexSizeOf(*this))
        return false;
    // Heightfields and per-triangle materials are not supported by this SDK.
    if (heightFieldVerticalAxis != NX_NOT_HEIGHTFIELD)
        return false;
    if (materialIndices && materialIndexStride < sizeof(NxU16))
        return false;
    for (NxU32 i = 0; i < numVertices; ++i) {
        float p[3];
        std::memcpy(p, nx::pointAt(*this, i), sizeof p);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return false;
    }
    for (NxU32 t = 0; t < numTriangles; ++t) {
        NxU32 tri[3];
        nx::triangleAt(*this, t, tri);
        if (tri[0] >= numVertices || tri[1] >= numVertices || tri[2] >= numVertices)
            return false;
    }
    return true;
}

bool NxInitCooking(NxUserAllocator*, NxUserOutputStream*)
{
    nx::cookingOpen.fetch_add(1);
    return true;
}

void NxCloseCooking()
{
    // A failed exchange reloads `open`, so the loop retries with the current count and stops at
    // zero. A plain decrement would let a surplus close reach -1, and the next NxInitCooking would
    // then only bring the count back to 0, leaving cooking refused.
    int open = nx::cookingOpen.load();
    while (open > 0 && !nx::cookingOpen.compare_exchange_weak(open, open - 1)) {
    }
}

bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream)
{
    if (nx::cookingOpen.load() <= 0 || !desc.isValid())
        return false;

    std::vector<float> vertices(3 * static_cast<std::size_t>(desc.numVertices));
    for (NxU32 i = 0; i < desc.numVertices; ++i)
        std::memcpy(&vertices[3 * static_cast<std::size_t>(i)], nx::pointAt(desc, i),
                    3 * sizeof(float));
    std::vector<std::uint32_t> indices(3 * static_cast<std::size_t>(desc.numTriangles));
    const bool flip = (desc.flags & NX_MF_FLIPNORMALS) != 0;
    for (NxU32 t = 0; t < desc.numTriangles; ++t) {
        NxU32 tri[3];
        nx::triangleAt(desc, t, tri);
        // Swapping two corners reverses the winding, so (0, 1, 2) becomes (0, 2, 1) and the normal
        // turns round. The flip is baked into the stored indices; the flag itself is not written.
        if (flip)
            std::swap(tri[1], tri[2]);
        std::memcpy(&indices[3 * static_cast<std::size_t>(t)], tri, sizeof tri);
    }

    // Build the quantized BVH once here, so that reading the mesh never has to.
    btTriangleIndexVertexArray geometry(
        static_cast<int>(desc.numTriangles), reinterpret_cast<int*>(indices.data()),
        3 * static_cast<int>(sizeof(std::uint32_t)), static_cast<int>(desc.numVertices),
        vertices.data(), 3 * static_cast<int>(sizeof(float)));
    // The shape refers to `geometry`, which in turn points into `vertices` and `indices`, so none
    // of them may be resized or destroyed while the shape is in use.
    btBvhTriangleMeshShape shape(&geometry, true, true);
    const btOptimizedBvh* bvh = shape.getOptimizedBvh();
    if (!bvh)
        return false;
    const unsigned imageSize = bvh->calculateSerializeBufferSize();
    // Zeroed first so that padding inside Bullet's image is the same on every run.
    std::unique_ptr<unsigned char, void (*)(void*)> image(
        static_cast<unsigned char*>(btAlignedAlloc(imageSize, 16)), btAlignedFreeInternal);
    if (!image)
        return false;
    std::memset(image.get(), 0, imageSize);
    if (!bvh->serializeInPlace(image.get(), imageSize, false))
        return false;

    nx::CookedWriter out(stream);
    out.dword(nx::kCookedMeshMagic);
    out.dword(nx::kCookedMeshVersion);
    out.dword(desc.numVertices);
    out.dword(desc.numTriangles);
    out.buffer(vertices.data(), vertices.size() * sizeof(float));
    out.buffer(indices.data(), indices.size() * sizeof(std::uint32_t));
    out.dword(imageSize);
    out.buffer(image.get(), imageSize);
    out.seal();
    return true;
}
