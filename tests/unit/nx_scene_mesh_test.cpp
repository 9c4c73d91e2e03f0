// The SDK's scene with triangle meshes through its public header: static and moving meshes,
// internal edges, and the pmap push-out.
#include "nx_scene_fixture.h"

#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "base/SceneDescription.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The SDK's mesh from cooked bytes; null when there are none.
NxTriangleMesh* meshFrom(NxPhysicsSDK* sdk, const std::vector<NxU8>& cooked)
{
    return cooked.empty() ? nullptr : sdk->createTriangleMesh(ByteStream(cooked));
}

// A closed, outward-wound box of half extents h around the origin (two triangles a face).
NxTriangleMesh* cookBox(NxPhysicsSDK* sdk, NxVec3 h)
{
    return meshFrom(sdk, cookBoxTriangles(NxVec3(-h.x, -h.y, -h.z), h));
}

// The same box with its pmap (32 cells a side) loaded, as the level's is; null when either fails.
NxTriangleMesh* cookBoxWithPMap(NxPhysicsSDK* sdk, NxVec3 h)
{
    NxTriangleMesh* box = cookBox(sdk, h);
    NxPMap pmap;
    if (!box || !NxCreatePMap(pmap, *box, 32))
        return nullptr;
    const bool loaded = box->loadPMap(pmap);
    NxReleasePMap(pmap);
    return loaded ? box : nullptr;
}

NxActor* addMeshActor(NxScene* scene, NxTriangleMesh* mesh, NxVec3 position, bool dynamic)
{
    NxTriangleMeshShapeDesc shape;
    shape.meshData = mesh;
    NxBodyDesc body;
    body.angularDamping = 1.5f;
    NxActorDesc actor;
    actor.shapes.pushBack(&shape);
    actor.globalPose.t = position;
    if (dynamic) {
        actor.body = &body;
        actor.density = 30;
    }
    return scene->createActor(actor);
}

} // namespace

// The demo's six columns of 50 crates on the ground and a cooked, pmap'd block under some of
// them: the pile must settle and sleep, so that a settled scene costs next to nothing per
// step, and no crate may end inside the block.
TEST_F(NxSceneTest, ThreeHundredCratePileSleepsWithinFiftySeconds)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* block = cookBoxWithPMap(sdk, NxVec3(60, 100, 60));
    ASSERT_NE(block, nullptr);
    const NxVec3 blockCentre(150, 100, 150);
    ASSERT_NE(addMeshActor(scene, block, blockCentre, false), nullptr);
    std::vector<NxActor*> crates;
    for (const irr::core::vector3df& p : cratePositions(SceneDescription()))
        crates.push_back(addCrate(scene, NxVec3(p.X, p.Y, p.Z)));
    ASSERT_EQ(crates.size(), 300u);

    constexpr int kMaxFrames = 50 * 60;
    int frame = 0;
    auto allAsleep = [&] {
        for (NxActor* crate : crates)
            if (!crate->isSleeping())
                return false;
        return true;
    };
    while (frame < kMaxFrames && !allAsleep()) {
        step(scene, kSubStep);
        ++frame;
    }
    RecordProperty("sleep_seconds", std::to_string(frame / 60.0));
    EXPECT_LT(frame, kMaxFrames);
    for (NxActor* crate : crates) {
        const NxVec3 p = crate->getGlobalPosition();
        ASSERT_TRUE(p.isFinite());
        EXPECT_GT(p.y, 19);
        EXPECT_FALSE(block->isPointInside(p - blockCentre));
    }
}

TEST_F(NxSceneTest, CrateComesToRestOnACookedMesh)
{
    NxScene* scene = makeScene();
    NxTriangleMesh* slab = cookBox(sdk, NxVec3(400, 20, 400));
    ASSERT_NE(slab, nullptr);
    ASSERT_NE(addMeshActor(scene, slab, NxVec3(0, 100, 0), false), nullptr);
    NxActor* crate = addCrate(scene, NxVec3(30, 300, -40));
    run(scene, kSubStep, 600);
    EXPECT_NEAR(crate->getGlobalPosition().y, 140, 0.2f);
    EXPECT_TRUE(crate->isSleeping());
    EXPECT_FALSE(sdk->releaseTriangleMesh(*slab)); // still used by the actor
}

// An open, flat grid of n x n square cells, two triangles each, centred on the origin.
NxTriangleMesh* cookGrid(NxPhysicsSDK* sdk, int n, NxReal cell)
{
    std::vector<NxVec3> points;
    std::vector<NxU32> triangles;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            points.emplace_back((i - n / 2.0f) * cell, 0, (j - n / 2.0f) * cell);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const NxU32 a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, b, c, b, d, c});
        }
    }
    return meshFrom(sdk, cookPackedTriangles(points.data(), static_cast<NxU32>(points.size()),
                                             triangles.data(),
                                             static_cast<NxU32>(triangles.size() / 3)));
}

// A crate sliding over a face made of many triangles must not be kicked by their shared
// edges (Bullet alone tips it: turn rates of 0.5 to 3 rad/s and hops of up to 19 units).
TEST_F(NxSceneTest, CrateSlidesSmoothlyOverInternalEdges)
{
    struct Case {
        NxReal slopeDegrees;
        NxReal speed;
    };
    for (const Case& c : {Case{0, 300}, Case{25, 0}}) {
        SCOPED_TRACE("slope " + std::to_string(c.slopeDegrees));
        NxScene* scene = makeScene();
        NxTriangleMesh* grid = cookGrid(sdk, 40, 40);
        ASSERT_NE(grid, nullptr);
        const NxMat33 tilt =
            NxMat33::fromAxisAngle(NxVec3(0, 0, 1), -c.slopeDegrees * 3.14159265f / 180);
        NxTriangleMeshShapeDesc shape;
        shape.meshData = grid;
        NxActorDesc ramp;
        ramp.shapes.pushBack(&shape);
        ramp.globalPose.M = tilt;
        ASSERT_NE(scene->createActor(ramp), nullptr);
        NxBodyDesc body = crateBody();
        body.linearVelocity = tilt * NxVec3(c.speed, 0, 0.37f * c.speed);
        NxActor* crate = addCrate(scene, tilt * NxVec3(-740, 20.05f, -400), body, tilt);
        const NxVec3 up = tilt * NxVec3(0, 1, 0);
        NxReal worstHeight = 0, fastestTurn = 0;
        for (int frame = 0; frame < 240; ++frame) {
            step(scene, kSubStep);
            const NxVec3 w = crate->getAngularVelocity();
            fastestTurn = std::max(fastestTurn, std::sqrt(w.dot(w)));
            worstHeight =
                std::max(worstHeight, std::fabs(crate->getGlobalPosition().dot(up) - 20));
        }
        const NxVec3 travelled = crate->getGlobalPosition() - tilt * NxVec3(-740, 20, -400);
        EXPECT_GT(std::sqrt(travelled.dot(travelled)), 100); // across many triangle edges
        EXPECT_LT(fastestTurn, 0.3f);
        EXPECT_LT(worstHeight, 0.5f);
        sdk->releaseScene(*scene);
    }
}

TEST_F(NxSceneTest, DynamicMeshTakesDensityTimesItsVolume)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* cube = cookBox(sdk, NxVec3(20, 20, 20));
    NxActor* actor = addMeshActor(scene, cube, NxVec3(0, 100, 0), true);
    ASSERT_NE(actor, nullptr);
    const double mass = 30.0 * 40 * 40 * 40;
    EXPECT_NEAR(actor->getMass(), mass, mass * 1e-5);
    const double inertia = mass / 3 * 800;
    EXPECT_NEAR(actor->getMassSpaceInertiaTensor().y, inertia, inertia * 1e-4);
    run(scene, kSubStep, 600);
    EXPECT_NEAR(actor->getGlobalPosition().y, 20, 1.0f);
}

// A triangle mesh is hollow: a crate whose centre is inside a closed solid stays inside
// unless the mesh's pmap tells the scene where the outside is.
// The mesh knows nothing of the ground: for a body in a block that stands on the ground,
// the nearest surface may be the block's bottom, with the ground under it. Pushed there, the
// body would stay wedged between the two; it must leave by a way above the ground (here
// the side 20 units away, within the crate's reach, where the bottom is 15).
TEST_F(NxSceneTest, PMapPushOutNeverBuriesABodyInTheGround)
{
    NxScene* scene = makeScene();
    addPlane(scene);
    NxTriangleMesh* block = cookBoxWithPMap(sdk, NxVec3(200, 200, 200));
    ASSERT_NE(block, nullptr);
    addMeshActor(scene, block, NxVec3(0, 200, 0), false);
    NxActor* crate = addCrate(scene, NxVec3(180, 15, 30));
    run(scene, kSubStep, 240);
    const NxVec3 p = crate->getGlobalPosition();
    const bool inside = std::fabs(p.x) < 200 && p.y > 0 && p.y < 400 && std::fabs(p.z) < 200;
    EXPECT_FALSE(inside) << p.x << ", " << p.y << ", " << p.z;
    EXPECT_GE(p.y, 19.5f) << "buried in the ground";
}

// The push-out moves a body only as far as it is deep, across the mesh's nearest surface,
// and only when that is within the body's own reach (a crate's is 20 sqrt(3)): a crate deep
// in a huge solid stays where it is instead of being thrown to a far cell of a coarse map.
TEST_F(NxSceneTest, PMapPushOutMovesNoFartherThanTheBodyIsDeep)
{
    const struct {
        const char* what;
        float half;      // the block's half extent, centred on the origin
        NxVec3 start;    // the crate's centre
        bool movedOut;
    } rows[] = {
        {"10 deep in a side", 200, NxVec3(190, 50, 0), true},
        {"30 deep under the top", 200, NxVec3(0, 170, 40), true},
        {"100 deep", 200, NxVec3(100, 0, 0), false},
        {"in a closed box of 1e6", 1e6f, NxVec3(0, 300, 0), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NxSceneDesc desc;
        desc.flags = 0; // no gravity: only the push-out and the contacts move the crate
        NxScene* scene = sdk->createScene(desc);
        ASSERT_NE(scene, nullptr);
        NxTriangleMesh* block = cookBoxWithPMap(sdk, NxVec3(row.half, row.half, row.half));
        ASSERT_NE(block, nullptr);
        ASSERT_NE(addMeshActor(scene, block, NxVec3(0, 0, 0), false), nullptr);
        NxActor* crate = addCrate(scene, row.start);
        ASSERT_NE(crate, nullptr);
        step(scene, kSubStep);
        const NxVec3 moved = crate->getGlobalPosition() - row.start;
        const float distance = std::sqrt(moved.dot(moved));
        if (row.movedOut) {
            const NxVec3 p = crate->getGlobalPosition();
            const float depth =
                row.half - std::max({std::fabs(row.start.x), std::fabs(row.start.y),
                                     std::fabs(row.start.z)});
            EXPECT_GE(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), row.half)
                << "out of the block";
            EXPECT_LE(distance, depth + 0.1f) << "no farther than it was deep";
        } else {
            EXPECT_LT(distance, 1.0f) << "left where it is";
        }
        run(scene, kSubStep, 120);
        const NxVec3 p = crate->getGlobalPosition();
        EXPECT_TRUE(crate->getGlobalPose().isFinite());
        EXPECT_LT(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 2 * row.half)
            << "thrown far";
        sdk->releaseScene(*scene);
        sdk->releaseTriangleMesh(*block);
    }
}

// Levels as large as the media gate lets through (1e6 level units, 1.2e7 in the scene): a
// flat quad and a slab one unit thick, each with its pmap, hold the crates dropped on them.
TEST_F(NxSceneTest, HugeFlatLevelsHoldCrates)
{
    constexpr float E = 1.2e7f;
    const NxVec3 quad[] = {{-E, 0, -E}, {E, 0, -E}, {E, 0, E}, {-E, 0, E}};
    const NxU32 quadTriangles[] = {0, 2, 1, 0, 3, 2};
    const struct {
        const char* what;
        std::vector<NxU8> cooked;
    } rows[] = {
        {"quad", cookPackedTriangles(quad, 4, quadTriangles, 2)},
        {"slab", cookBoxTriangles(NxVec3(-E, -1, -E), NxVec3(E, 0, E))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NxScene* scene = makeScene();
        NxTriangleMesh* level = meshFrom(sdk, row.cooked);
        ASSERT_NE(level, nullptr);
        NxPMap pmap;
        ASSERT_TRUE(NxCreatePMap(pmap, *level, 32));
        ASSERT_TRUE(level->loadPMap(pmap));
        NxReleasePMap(pmap);
        ASSERT_NE(addMeshActor(scene, level, NxVec3(0, 400, 0), false), nullptr);
        std::vector<NxActor*> crates;
        for (int i = 0; i < 30; ++i)
            crates.push_back(addCrate(scene, NxVec3(-100.0f + 45 * (i % 5), 500.0f + 45 * (i / 5),
                                                    13.0f * (i % 3))));
        run(scene, kSubStep, 600);
        for (NxActor* crate : crates)
            EXPECT_GT(crate->getGlobalPosition().y, 410) << "fell through the level";
        sdk->releaseScene(*scene);
    }
}

// The scene keeps the mesh's place for the push-out, and looks for its pmap every time: a pmap
// loaded after the actor exists counts, and so does the place the actor was moved to.
TEST_F(NxSceneTest, PMapPushesABodyOutOfTheSolid)
{
    struct Case {
        const char* name;
        bool pmap;
        bool pmapAfterActor;
        bool movedThere;
    };
    const Case cases[] = {
        {"without pmap", false, false, false},
        {"with pmap", true, false, false},
        {"pmap loaded after the actor", true, true, false},
        {"mesh moved there after it was made", true, false, true},
    };
    const NxVec3 kPlace(0, 300, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NxScene* scene = makeScene();
        NxTriangleMesh* block = cookBox(sdk, NxVec3(200, 200, 200));
        ASSERT_NE(block, nullptr);
        NxPMap pmap;
        if (c.pmap) {
            ASSERT_TRUE(NxCreatePMap(pmap, *block, 32));
        }
        if (c.pmap && !c.pmapAfterActor) {
            ASSERT_TRUE(block->loadPMap(pmap));
        }
        NxActor* mesh = addMeshActor(scene, block, c.movedThere ? NxVec3(0, 3000, 0) : kPlace,
                                     false);
        ASSERT_NE(mesh, nullptr);
        if (c.movedThere) {
            NxMat34 pose;
            pose.t = kPlace;
            mesh->setGlobalPose(pose);
        }
        if (c.pmap && c.pmapAfterActor) {
            ASSERT_TRUE(block->loadPMap(pmap));
        }
        if (c.pmap)
            NxReleasePMap(pmap);
        // 25 units inside the block's side: within the crate's own reach.
        NxActor* crate = addCrate(scene, kPlace + NxVec3(175, 50, 0));
        run(scene, kSubStep, 120);
        const NxVec3 p = crate->getGlobalPosition() - kPlace;
        const bool inside = std::fabs(p.x) < 200 && std::fabs(p.y) < 200 && std::fabs(p.z) < 200;
        EXPECT_EQ(inside, !c.pmap) << p.x << ", " << p.y << ", " << p.z;
        sdk->releaseScene(*scene);
    }
}
