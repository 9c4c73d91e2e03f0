#include "base/SceneDescription.h"

#include "base/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

SceneDescription sceneWithCrates(int count)
{
    SceneDescription scene;
    scene.crateCount = count;
    return scene;
}

std::vector<irr::core::vector3df> cratePositions(const SceneDescription& scene)
{
    std::vector<CrateColumn> columns = scene.columns;
    const auto crateCapacity = [&] {
        // Rounds up as the loop over y below does: 790 to 3290 by 50 gives 2499 / 50 + 1 = 50
        // crates.
        long total = 0;
        for (const CrateColumn& c : columns)
            total += c.boundY > c.firstY ? (c.boundY - c.firstY - 1) / scene.crateSpacing + 1 : 0;
        return total;
    };

    // Rings of grid cells around the table's centre column (70, 70 for the program's table).
    const float grid = scene.columnGridSpacing;
    const float centreX = grid, centreZ = grid;
    const auto used = [&](float x, float z) {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const CrateColumn& c) { return c.x == x && c.z == z; });
    };
    // Capacity is tested once per ring. For 301 crates the first ring adds its three free cells,
    // (140, 0), (0, 140) and (70, 140), making room for 450.
    for (int ring = 1; crateCapacity() < scene.crateCount; ++ring)
        for (int dz = -ring; dz <= ring; ++dz)
            for (int dx = -ring; dx <= ring; ++dx) {
                const float x = centreX + dx * grid, z = centreZ + dz * grid;
                if (std::max(std::abs(dx), std::abs(dz)) == ring && !used(x, z))
                    columns.push_back({x, z, scene.extraColumnFirstY,
                                       scene.extraColumnFirstY +
                                           scene.cratesPerExtraColumn * scene.crateSpacing});
            }

    std::vector<irr::core::vector3df> positions;
    positions.reserve(static_cast<std::size_t>(std::max(scene.crateCount, 0)));
    for (const CrateColumn& column : columns)
        for (int y = column.firstY; y < column.boundY; y += scene.crateSpacing) {
            // Also ends a count of zero or less with an empty list.
            if (static_cast<int>(positions.size()) >= scene.crateCount)
                return positions;
            positions.emplace_back(column.x, static_cast<float>(y), column.z);
        }
    return positions;
}

SceneBox crateAt(const SceneDescription& scene, const irr::core::vector3df& position)
{
    SceneBox crate;
    const float h = scene.crateHalfExtent;
    crate.halfExtents.set(h, h, h);
    crate.pose.t = toNx(position);
    crate.density = scene.crateDensity;
    crate.friction = scene.dynamicFriction;
    crate.restitution = scene.restitution;
    return crate;
}

std::vector<SceneBox> sceneBoxes(const SceneDescription& scene)
{
    std::vector<SceneBox> boxes;
    const std::vector<irr::core::vector3df> crates = cratePositions(scene);
    boxes.reserve(crates.size() + scene.boxes.size());
    for (const irr::core::vector3df& position : crates)
        boxes.push_back(crateAt(scene, position));
    boxes.insert(boxes.end(), scene.boxes.begin(), scene.boxes.end());
    return boxes;
}

bool boxesShareTheMaterial(const SceneDescription& scene)
{
    return std::all_of(scene.boxes.begin(), scene.boxes.end(), [&](const SceneBox& box) {
        return box.friction == scene.dynamicFriction && box.restitution == scene.restitution;
    });
}

NxSceneDesc physicsSceneDesc(const SceneDescription& scene)
{
    NxSceneDesc desc;
    desc.gravity = scene.gravity;
    desc.flags = scene.sceneFlags;
    desc.threadCount = scene.sceneThreadCount;
    // More sub-steps shorten each one; a frame's worth of simulate calls stays the same.
    const NxU32 subSteps = std::max<NxU32>(scene.subStepsPerFrame, 1);
    desc.maxTimestep = NxSceneDesc().maxTimestep / static_cast<NxReal>(subSteps);
    desc.maxIter = NxSceneDesc().maxIter * subSteps;
    return desc;
}

void applySceneMaterial(NxScene& physics, const SceneDescription& scene)
{
    NxMaterial* material = physics.getMaterialFromIndex(0);
    if (!material)
        return;
    material->setRestitution(scene.restitution);
    material->setStaticFriction(scene.staticFriction);
    material->setDynamicFriction(scene.dynamicFriction);
}

NxBodyDesc sceneBodyDesc(const SceneDescription& scene)
{
    NxBodyDesc body;
    body.angularDamping = scene.crateAngularDamping;
    body.solverIterationCount = scene.crateSolverIterations;
    if (!scene.sleeping) {
        body.sleepLinearVelocity = 0;
        body.sleepAngularVelocity = 0;
    }
    return body;
}

NxActor* createBoxActor(NxScene& physics, const SceneDescription& scene, const SceneBox& box)
{
    return createBoxActor(physics, box, sceneBodyDesc(scene));
}

NxActor* createBoxActor(NxScene& physics, const SceneBox& box, const NxBodyDesc& body)
{
    NxBoxShapeDesc shape;
    shape.dimensions = box.halfExtents;
    NxActorDesc actor;
    actor.globalPose = box.pose;
    actor.body = &body;
    actor.density = box.density;
    actor.shapes.pushBack(&shape);
    return physics.createActor(actor);
}
