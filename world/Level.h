// The level: "level.x" drawn by an octree node and made solid as a static triangle mesh.
#pragma once

#include "nx/NxPhysics.h"

#include <IMesh.h>
#include <irrArray.h>
#include <vector3d.h>

/// Appends every buffer's positions, scaled per axis, to `vertices` and its indices, raised
/// by the vertex count of the buffers before it, to `indices`: one list each for the mesh.
void gatherMeshGeometry(irr::scene::IMesh* mesh, const irr::core::vector3df& scale,
                        irr::core::array<NxVec3>& vertices, irr::core::array<irr::u32>& indices);

struct SceneDescription;

/// The name of the level's scene node (for the scene manager's getSceneNodeFromName).
constexpr const char* kLevelNodeName = "level";

/// Loads, places and textures the level of `scene` and creates its collision actor, which it
/// returns; null without a level or a physics world, or when the mesh cannot be cooked.
NxActor* createLevel(const SceneDescription& scene);

/// createLevel with the program's own scene.
void createLevel();

/// Turns any mesh into an actor with one triangle-mesh shape, cooked in memory, with a
/// pmap from `cacheFileName` (computed and written there when the file does not exist; see
/// attachPMap).
/// Vertices are scaled by `scale`; `position` is the actor's translation. Null for a null
/// mesh, and when there is no physics world or the mesh cannot be cooked.
NxActor* createTriangleMeshActor(irr::scene::IMesh* mesh, const char* cacheFileName,
                                 unsigned int pmapDensity, const irr::core::vector3df& position,
                                 const irr::core::vector3df& scale, bool dynamic);
