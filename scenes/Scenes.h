// The scenes a player picks with the keys 1 to 7, the benchmark measures and the tests hold:
// each one description, written here once, built by the program, the benchmark and the tests
// alike.
#pragma once

#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <string>
#include <vector>

/// How many scenes there are; scene 0 is the demo's pile.
constexpr int kSceneCount = 7;

/// Scene `index`, 0 to kSceneCount - 1 (any other index gives the pile): 0 the pile of 300
/// crates in six columns, 1 a tower of 30 crates, 2 a pyramid with a base of 20, 3 a wall of
/// 10 x 20 crates, 4 a row of 20 dominoes whose first one leans on its way down, 5 heavy on
/// light (stacks whose top crate is 1, 10 and 100 times as dense as those below it), 6 a
/// big pile of 3000 crates. All have the level and the floor; all but the piles stand on the
/// open floor in front of the camera's start.
SceneDescription sceneAt(int index);

/// A tower of `levels` of `base`'s crates stacked face on face on the floor, centred on
/// (x, z), with `base`'s other facts: the tower scene's recipe (30 levels, in front of the
/// camera), and the stacks the tests and the benchmark stand.
SceneDescription towerScene(int levels, float x, float z,
                            const SceneDescription& base = SceneDescription());

/// The index of the scene called `name` (its SceneDescription::name), or -1.
int sceneIndexOf(const std::string& name);

/// Every scene's name, in index order.
std::vector<std::string> sceneNames();

/// Builds `scene`'s content into `physics` through the SDK alone: the ground plane y = 0,
/// then the level as a static actor of `levelMesh` at the scene's level position (when
/// given; the mesh is the caller's, cooked at the level's scale), then every box of
/// sceneBoxes with the one box recipe (createBoxActor). Returns the boxes' actors in
/// sceneBoxes' order, null where the scene refused one.
std::vector<NxActor*> buildSceneActors(NxScene& physics, const SceneDescription& scene,
                                       NxTriangleMesh* levelMesh = nullptr);
