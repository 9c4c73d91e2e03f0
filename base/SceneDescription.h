// Every fact of the demo's scene in one plain value: the physics world, the floor, the level
// and the crates. The program builds the default; tests, the benchmark, the fuzzers' seeds and
// the media generator read the same value, so no fact is typed twice.
#pragma once

#include "nx/NxPhysics.h"

#include <dimension2d.h>
#include <vector3d.h>

#include <vector>

/// One column of crates: centres at (x, y, z) for y = firstY, firstY + spacing, ... < boundY.
struct CrateColumn {
    float x, z;      ///< the column's place on the ground, in scene units
    int firstY;      ///< centre height of its lowest crate
    int boundY;      ///< exclusive bound of the centre heights
};

/// One box of a scene: its size, its start pose and its surface. A crate of the columns is a
/// box too (see sceneBoxes).
struct SceneBox {
    NxVec3 halfExtents{20, 20, 20}; ///< scene units; a drawn box covers its collision box
    NxMat34 pose;                   ///< where it starts, at rest (scene units)
    NxReal density = 99;            ///< mass = density x volume
    /// The surface. The SDK's scenes have one material, set from the scene's coefficients,
    /// so a box's must be the scene's (boxesShareTheMaterial says whether they are).
    NxReal friction = 0.3f;         ///< dynamic (Coulomb) friction
    NxReal restitution = 0.1f;      ///< bounciness, 0 to 1
};

/// The scene, with the program's own values as defaults.
struct SceneDescription {
    /// What the panel, the benchmark and the tests call the scene.
    const char* name = "pile";


    // --- physics world ---
    NxVec3 gravity{0, -100, 0};       ///< scene units per second squared, y up
    NxReal restitution = 0.1f;        ///< of the default material, set first
    NxReal staticFriction = 0.2f;     ///< set second
    NxReal dynamicFriction = 0.3f;    ///< set third
    NxU32 sceneFlags = NxSceneDesc().flags; ///< the SDK's defaults: a simulation thread of its own
    /// Sub-steps per 1/60 s frame: the scene's fixed sub-step is 1/60 s divided by this.
    NxU32 subStepsPerFrame = 1;
    /// Whether resting bodies may fall asleep (off: every body simulates every step).
    bool sleeping = true;
    /// Threads the step spreads over: the SDK's default 0, one less than the hardware's, at most 8.
    NxU32 sceneThreadCount = NxSceneDesc().threadCount;

    // --- floor: a flat hill-plane mesh over the ground plane y = 0 ---
    const char* floorMeshName = "floor";
    irr::core::dimension2d<irr::f32> floorTileSize{50, 50};   ///< scene units
    irr::core::dimension2d<irr::u32> floorTileCount{32, 32};
    const char* floorTexture = "ground.jpg";

    // --- level: one mesh file, drawn by an octree node and cooked into a static actor ---
    const char* levelFile = "level.x";
    const char* levelTexture = "wall.bmp";
    irr::core::vector3df levelScale{12, 12, 12};      ///< per axis, applied to every vertex
    irr::core::vector3df levelPosition{0, 400, 0};    ///< the node's and the actor's position
    /// Texture coordinates per level unit, of the planar mapping (and of the generated mesh).
    float levelTexelsPerUnit = 0.01f;
    int levelMinimalPolysPerNode = 256;
    unsigned int pmapDensity = 32;                    ///< pmap samples per axis
    const char* pmapCacheFile = "pmap.pmap";

    // --- crates ---
    float crateHalfExtent = 20;        ///< the cube's edge is twice this
    NxReal crateDensity = 99;          ///< mass = density x volume
    NxReal crateAngularDamping = 1.5f; ///< per second
    /// Solver iterations a crate asks for: Bullet's 10, not the descriptor's 4, under which
    /// a settling pile lets crate centres sink below 17 (see docs/performance.md).
    NxU32 crateSolverIterations = 10;
    const char* crateTexture = "box.jpg";
    int crateSpacing = 50;             ///< between centres within a column
    /// Four columns on the corners of a 70 x 70 square, two more beside them, 100 lower.
    std::vector<CrateColumn> columns{
        {0, 0, 790, 3290},  {70, 0, 790, 3290},   {70, 70, 790, 3290},
        {0, 70, 790, 3290}, {140, 70, 690, 3190}, {140, 140, 690, 3190},
    };
    /// How many crates are built: the columns' 300, or another count, for which the columns
    /// are cut short or extended on the same grid (see cratePositions).
    int crateCount = 300;
    float columnGridSpacing = 70;      ///< between neighbouring columns of the grid
    int extraColumnFirstY = 790;       ///< lowest centre of a column beyond the table
    int cratesPerExtraColumn = 50;

    /// Boxes beyond the columns' crates (a tower, a wall), built after them in this order.
    std::vector<SceneBox> boxes;

    /// The level's floor height in level (mesh) units: world y 0 under its scale and position.
    float levelFloorY() const { return -levelPosition.Y / levelScale.Y; }
};

/// The scene with `count` crates and every other fact the program's.
SceneDescription sceneWithCrates(int count);

/// Centres of the first `scene.crateCount` crates, column by column, each column bottom up.
/// Beyond the table's columns, further columns stand on the same grid, ring by ring around
/// the table's centre column, so the pile stays compact.
std::vector<irr::core::vector3df> cratePositions(const SceneDescription& scene);

/// A crate of `scene` (its size, density and material), axis-aligned at `position`.
SceneBox crateAt(const SceneDescription& scene, const irr::core::vector3df& position);

/// Every box of `scene` in build order: the columns' crates (cratePositions, each of the
/// crates' size, density and the scene's material, axis-aligned), then `scene.boxes`.
std::vector<SceneBox> sceneBoxes(const SceneDescription& scene);

/// Whether every box of `scene` has the scene's friction and restitution, which are the only
/// ones its one material gives.
bool boxesShareTheMaterial(const SceneDescription& scene);

/// The physics scene's descriptor for `scene`: its gravity and flags, and its sub-steps per
/// frame as the fixed sub-step (1/60 s divided by them) and the most sub-steps per simulate
/// (the SDK's 8 frames' worth).
NxSceneDesc physicsSceneDesc(const SceneDescription& scene);

/// Sets material 0 of `physics` to `scene`'s: restitution, then static and dynamic friction.
void applySceneMaterial(NxScene& physics, const SceneDescription& scene);

/// The body of every dynamic box of `scene`: the crates' angular damping and solver
/// iterations; with sleeping off, sleep thresholds of 0 (no speed is below them).
NxBodyDesc sceneBodyDesc(const SceneDescription& scene);

/// The one recipe for a box's actor: dynamic, `box`'s size, pose and density, with
/// sceneBodyDesc's body, at rest. Null when `physics` refuses it.
NxActor* createBoxActor(NxScene& physics, const SceneDescription& scene, const SceneBox& box);

/// The same recipe with `body` (its velocities, damping, iterations) instead of the scene's.
NxActor* createBoxActor(NxScene& physics, const SceneBox& box, const NxBodyDesc& body);
