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

/// The scene, with the program's own values as defaults.
struct SceneDescription {
    // --- physics world ---
    NxVec3 gravity{0, -100, 0};       ///< scene units per second squared, y up
    NxReal restitution = 0.1f;        ///< of the default material, set first
    NxReal staticFriction = 0.2f;     ///< set second
    NxReal dynamicFriction = 0.3f;    ///< set third
    NxU32 sceneFlags = NxSceneDesc().flags; ///< the SDK's defaults: a simulation thread of its own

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

    /// The level's floor height in level (mesh) units: world y 0 under its scale and position.
    float levelFloorY() const { return -levelPosition.Y / levelScale.Y; }
};

/// The scene with `count` crates and every other fact the program's.
SceneDescription sceneWithCrates(int count);

/// Centres of the first `scene.crateCount` crates, column by column, each column bottom up.
/// Beyond the table's columns, further columns stand on the same grid, ring by ring around
/// the table's centre column, so the pile stays compact.
std::vector<irr::core::vector3df> cratePositions(const SceneDescription& scene);
