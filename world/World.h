// The world's one build and one teardown: physics, ground, level and crates from a scene
// description, in the program's fixed order, and their release in reverse.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"
#include "world/Play.h"

#include <vector>

class PhysXNode;
namespace irr::scene {
class ISceneNode;
}

/// What buildWorld made, and the play on it; its owner (the program's shell, a test) keeps it
/// for the world's life. Pointers are views: the physics scene owns the actors and the
/// registry `physXNodes` the bindings; all live until tearDownWorld.
struct BuiltWorld {
    NxActor* level = nullptr;          ///< the level's static mesh actor; null without a level
    std::vector<PhysXNode*> crates;    ///< the crates' bindings, in registry order
    PlayState play;                    ///< the throws, restarts, pause and grab on this world
    /// The scene nodes that buildWorld added under the scene root (the floor, the level, the
    /// boxes), owned by the scene manager; dismantleWorld removes them.
    std::vector<irr::scene::ISceneNode*> nodes;
};

/// Builds the world of `scene`: initPhysics, createGround, createLevel, createBoxColumns,
/// each given `scene`; the crates' poses then are the ones restartPile returns them to, and
/// thrown crates are `scene`'s. Needs `device`.
BuiltWorld buildWorld(const SceneDescription& scene = SceneDescription());

/// The program's shutdown of the world, the mirror of buildWorld: releasing the scene
/// releases the crates, the level and the ground with it, then the SDK goes. The handles keep
/// their values and the bindings stay registered, as they do until the process ends.
void tearDownWorld();

/// For a process that builds a second world (another scene, tests, the benchmark), after
/// tearDownWorld: frees the bindings and returns every process-wide handle of the world to
/// its value at program start (`physicsSDK`, `physicsScene`, `lastFrameTime`, `physXNodes`).
void resetWorldHandles();

/// Takes `world` down so that another can be built in its place: tearDownWorld, then the
/// nodes it put in the scene graph (its floor, level and boxes, and every thrown crate)
/// removed, then resetWorldHandles; `world` is left empty. Needs `device`.
void dismantleWorld(BuiltWorld& world);
