// The crates: six columns of textured cubes, each bound to a dynamic box actor.
#pragma once

#include "nx/NxPhysics.h"

#include <vector3d.h>

#include <vector>

class PhysXNode;
namespace irr::scene {
class ISceneNode;
}
struct SceneBox;
struct SceneDescription;

/// The drawn box of half extents `halfExtents` in `scene`'s texture, unlit, under the scene
/// root at the origin (the pose copy places it); null when the engine makes none. Needs
/// `device`.
irr::scene::ISceneNode* createBoxNode(const SceneDescription& scene, const NxVec3& halfExtents);

/// One box of `scene` (its size, start pose and density; the scene's texture and body): a
/// cube node, a dynamic box actor in `physicsScene` (when there is one) and their PhysXNode
/// binding, registered in `physXNodes` and returned.
PhysXNode* createSceneBox(const SceneDescription& scene, const SceneBox& box);

/// One crate of `scene`'s size, density, damping and texture centred at `position`: a cube
/// node, a dynamic box actor in `physicsScene` (when there is one) and their PhysXNode
/// binding, registered in `physXNodes` and returned.
PhysXNode* createBox(const SceneDescription& scene, const irr::core::vector3df& position);

/// createBox with the program's own scene.
void createBox(const irr::core::vector3df& position);

/// A crate's dynamic box actor in `physics` (size, density and damping of `scene`),
/// axis-aligned and at rest at `position`; null when the scene refuses it.
NxActor* createCrateActor(NxScene& physics, const SceneDescription& scene,
                          const irr::core::vector3df& position);

/// The boxes of `scene` (the program's 300 crates), as sceneBoxes lists them: column by
/// column, each bottom up, then the scene's other boxes; returns their bindings in that order.
std::vector<PhysXNode*> createBoxColumns(const SceneDescription& scene);

/// createBoxColumns with the program's own scene.
void createBoxColumns();
