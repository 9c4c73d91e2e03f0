#include "world/World.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/Ground.h"
#include "world/Level.h"

#include "base/Device.h"

#include <irrlicht.h>

#include <unordered_set>

namespace {

std::vector<irr::scene::ISceneNode*> rootChildren()
{
    std::vector<irr::scene::ISceneNode*> children;
    const irr::core::list<irr::scene::ISceneNode*>& list =
        device->getSceneManager()->getRootSceneNode()->getChildren();
    for (auto it = list.begin(); it != list.end(); ++it)
        children.push_back(*it);
    return children;
}

} // namespace

BuiltWorld buildWorld(const SceneDescription& scene)
{
    const std::vector<irr::scene::ISceneNode*> before = rootChildren();
    initPhysics(scene);
    createGround(scene);
    BuiltWorld built;
    built.level = createLevel(scene);
    built.crates = createBoxColumns(scene);
    startPlay(built.play, scene, built.crates);
    // What the build added: every child of the root that was not there before it.
    const std::unordered_set<irr::scene::ISceneNode*> old(before.begin(), before.end());
    for (irr::scene::ISceneNode* node : rootChildren())
        if (!old.count(node))
            built.nodes.push_back(node);
    return built;
}

void tearDownWorld() { shutdownPhysics(); }

void resetWorldHandles()
{
    // The bindings may go now that no step will run; they touch neither engine.
    for (irr::u32 i = 0; i < physXNodes.size(); ++i)
        delete physXNodes[i];
    physXNodes.clear();
    physicsSDK = nullptr;
    physicsScene = nullptr;
    lastFrameTime = 0;
}

void dismantleWorld(BuiltWorld& world)
{
    tearDownWorld();
    // The world's nodes and the thrown crates' (which came after the build), each once.
    std::unordered_set<irr::scene::ISceneNode*> nodes(world.nodes.begin(), world.nodes.end());
    for (irr::u32 i = 0; i < physXNodes.size(); ++i)
        if (physXNodes[i]->SceneNode)
            nodes.insert(physXNodes[i]->SceneNode);
    for (irr::scene::ISceneNode* node : nodes)
        node->remove();
    resetWorldHandles();
    world = BuiltWorld();
}
