#include "world/World.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/BoxColumns.h"
#include "world/Ground.h"
#include "world/Level.h"

BuiltWorld buildWorld(const SceneDescription& scene)
{
    initPhysics(scene);
    createGround(scene);
    BuiltWorld built;
    built.level = createLevel(scene);
    built.crates = createBoxColumns(scene);
    startPlay(built.play, scene, built.crates);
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
