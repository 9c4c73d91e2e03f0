#include "world/World.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/Ground.h"
#include "world/Level.h"
#include "world/Play.h"

BuiltWorld buildWorld(const SceneDescription& scene)
{
    sceneDescription = scene;
    initPhysics();
    createGround();
    createLevel();
    const irr::u32 firstCrate = physXNodes.size();
    createBoxColumns();

    BuiltWorld built;
    built.level = levelActor;
    for (irr::u32 i = firstCrate; i < physXNodes.size(); ++i)
        built.crates.push_back(physXNodes[i]);
    startPlay(built.crates);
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
    levelActor = nullptr;
    sceneDescription = SceneDescription();
    resetPlay();
}
