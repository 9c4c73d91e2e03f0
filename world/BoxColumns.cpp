#include "world/BoxColumns.h"

#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/media/LoadChecked.h"

#include <irrlicht.h>

using namespace irr;

scene::ISceneNode* createBoxNode(const SceneDescription& scene, const NxVec3& h)
{
    const bool cube = h.x == h.y && h.y == h.z;
    // The drawn cube covers the collision box exactly: a cube of the box's edge, or a unit
    // cube scaled to a box that is not a cube (the pose copy leaves the scale alone).
    const f32 cubeEdge = cube ? 2 * h.x : 1;
    const core::vector3df scale = cube ? core::vector3df(1, 1, 1)
                                       : core::vector3df(2 * h.x, 2 * h.y, 2 * h.z);

    // The node's place is set only by the pose copy after each step.
    scene::IMeshSceneNode* node = device->getSceneManager()->addCubeSceneNode(
        cubeEdge, nullptr, -1, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), scale);
    // The driver loads "box.jpg" once and hands every later caller the same texture.
    video::ITexture* texture = loadCheckedTexture(scene.crateTexture);
    if (node) {
        node->getMaterial(0).setTexture(0, texture);
        node->getMaterial(0).Lighting = false;
    }
    return node;
}

PhysXNode* createSceneBox(const SceneDescription& scene, const SceneBox& box)
{
    scene::ISceneNode* node = createBoxNode(scene, box.halfExtents);
    // A box without actor (or without node) keeps its binding; the pose copy skips it.
    NxActor* actor = physicsScene ? createBoxActor(*physicsScene, scene, box) : nullptr;
    physXNodes.push_back(new PhysXNode(actor, node));
    return physXNodes.getLast();
}

PhysXNode* createBox(const SceneDescription& scene, const core::vector3df& position)
{
    return createSceneBox(scene, crateAt(scene, position));
}

void createBox(const core::vector3df& position) { createBox(SceneDescription(), position); }

NxActor* createCrateActor(NxScene& physics, const SceneDescription& scene,
                          const core::vector3df& position)
{
    return createBoxActor(physics, scene, crateAt(scene, position));
}

std::vector<PhysXNode*> createBoxColumns(const SceneDescription& scene)
{
    // Column by column, each column bottom up, then the scene's other boxes: the registry
    // keeps this order.
    std::vector<PhysXNode*> crates;
    for (const SceneBox& box : sceneBoxes(scene))
        crates.push_back(createSceneBox(scene, box));
    return crates;
}

void createBoxColumns() { createBoxColumns(SceneDescription()); }
