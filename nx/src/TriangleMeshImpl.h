// The SDK's triangle mesh, as the scene sees it. Cooking and pmaps (TriangleMesh.cpp,
// Cooking.cpp, PMap.cpp) build it; the scene (Scene.cpp) makes shapes from it and asks its
// pmap where the solid is.
#pragma once

#include "nx/NxPhysics.h"

#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nx {

class TriangleMeshImpl final : public NxTriangleMesh {
public:
    /// Takes the geometry and the serialised quantized BVH (as cooking wrote it) and
    /// builds the shared static shape without rebuilding the BVH. Null on bad input.
    static std::unique_ptr<TriangleMeshImpl> fromCooked(std::vector<float> vertices,
                                                        std::vector<std::uint32_t> indices,
                                                        std::vector<unsigned char> bvhBytes);
    ~TriangleMeshImpl() override;

    NxU32 getNbVertices() const override;
    NxU32 getNbTriangles() const override;
    bool loadPMap(const NxPMap& pmap) override;
    bool hasPMap() const override;
    bool isPointInside(const NxVec3& point) const override;

    /// x, y, z per vertex, mesh-local.
    const std::vector<float>& vertices() const;
    /// Three per triangle, each < getNbVertices().
    const std::vector<std::uint32_t>& indices() const;
    /// A hash of vertices and indices: a pmap records it to refuse foreign meshes.
    std::uint64_t fingerprint() const;

    /// The shared BVH shape for static actors (one per mesh, unscaled, owned by the mesh).
    btBvhTriangleMeshShape* staticShape() const;
    /// Internal-edge data for staticShape(), for btAdjustInternalEdgeContacts.
    btTriangleInfoMap* triangleInfoMap() const;
    /// The striding interface over vertices()/indices(), for a dynamic (GImpact) shape.
    btStridingMeshInterface* meshInterface() const;

    /// With a pmap loaded: the nearest mesh-local point outside the solid to `point`
    /// (a cell centre), or false when `point` is not inside or there is no pmap.
    bool nearestOutside(const btVector3& point, btVector3& outside) const;

    /// Shapes that use the mesh; the SDK refuses to release a mesh still in use.
    int shapeUsers = 0;

private:
    TriangleMeshImpl();
    struct Data;
    std::unique_ptr<Data> d_;
};

/// Rebuilds a mesh from the bytes NxCookTriangleMesh wrote; null for anything malformed.
std::unique_ptr<TriangleMeshImpl> readCookedMesh(const NxStream& stream);

} // namespace nx
