// The SDK's triangle mesh, as the scene sees it. Cooking and pmaps (TriangleMesh.cpp,
// Cooking.cpp, PMap.cpp) build it; the scene (Scene.cpp) makes shapes from it and asks its
// pmap where the solid is.
#pragma once

#include "nx/NxPhysics.h"
#include "nx/src/MeshEdges.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Only pointers and references to Bullet's types appear here, so code outside nx/src (the
// unit tests) can include this header without Bullet's include path.
class btBvhTriangleMeshShape;
class btStridingMeshInterface;
class btVector3;
struct btTriangleInfoMap;

namespace nx {

class PhysicsSdkImpl;
struct PMapGrid;

class TriangleMeshImpl final : public NxTriangleMesh {
public:
    /// Takes the geometry and the serialised quantized BVH (as cooking wrote it) and
    /// builds the shared static shape without rebuilding the BVH. Null on bad input,
    /// including a BVH blob that does not match the geometry.
    static std::unique_ptr<TriangleMeshImpl> fromCooked(std::vector<float> vertices,
                                                        std::vector<std::uint32_t> indices,
                                                        std::vector<unsigned char> bvhBytes);
    /// The largest serialised BVH that `numTriangles` triangles can need, in bytes.
    static std::size_t maxBvhBytes(NxU32 numTriangles);
    ~TriangleMeshImpl() override;

    NxU32 getNbVertices() const override;
    NxU32 getNbTriangles() const override;
    /// A failed load leaves the mesh as it was: no pmap stays no pmap, and a pmap loaded
    /// earlier stays loaded. A load waits until no scene of the owning SDK is stepping.
    bool loadPMap(const NxPMap& pmap) override;
    bool hasPMap() const override;
    bool isPointInside(const NxVec3& point) const override;

    /// x, y, z per vertex, mesh-local.
    const std::vector<float>& vertices() const;
    /// Three per triangle, each < getNbVertices().
    const std::vector<std::uint32_t>& indices() const;
    /// A hash of vertices and indices: a pmap records it to refuse foreign meshes.
    std::uint64_t fingerprint() const;
    /// Mesh-local bounds of the vertices.
    NxVec3 boundsMin() const;
    NxVec3 boundsMax() const;

    /// The shared BVH shape for static actors (one per mesh, unscaled, owned by the mesh).
    btBvhTriangleMeshShape* staticShape() const;
    /// The kinds of its edges and its neighbours' normals (MeshEdges.h), found when the mesh
    /// is made; the static shape's user pointer leads box contacts back to this mesh for them.
    const MeshEdges& edges() const;
    /// Internal-edge data for staticShape(), for btAdjustInternalEdgeContacts.
    btTriangleInfoMap* triangleInfoMap() const;
    /// The striding interface over vertices()/indices(), for a dynamic (GImpact) shape.
    btStridingMeshInterface* meshInterface() const;

    /// With a pmap loaded: the nearest mesh-local point outside the solid to `point`
    /// (a cell centre), or false when `point` is not inside or there is no pmap. O(1).
    bool nearestOutside(const btVector3& point, btVector3& outside) const;
    /// The same for callers without Bullet's types.
    bool nearestOutside(const NxVec3& point, NxVec3& outside) const;

    /// The SDK whose scenes use the mesh; a mesh without one (made in a test) waits for none.
    void setOwner(PhysicsSdkImpl* sdk) { owner_ = sdk; }

    /// Counts the shapes that use the mesh; the SDK refuses to release a mesh still in use.
    void addShapeUser() { ++shapeUsers_; }
    void removeShapeUser() { --shapeUsers_; }
    bool inUse() const { return shapeUsers_ > 0; }

private:
    TriangleMeshImpl();
    struct Data;
    std::unique_ptr<Data> d_;
    PhysicsSdkImpl* owner_ = nullptr;
    int shapeUsers_ = 0;
};

/// Rebuilds a mesh from the bytes NxCookTriangleMesh wrote; null for anything malformed.
std::unique_ptr<TriangleMeshImpl> readCookedMesh(const NxStream& stream);

} // namespace nx
