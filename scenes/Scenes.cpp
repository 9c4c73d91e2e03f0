#include "scenes/Scenes.h"

#include <cmath>

namespace {

// The structured scenes stand on the open floor between the camera's start (z -500) and the
// level (which begins at z -144), where the start view sees them whole at the bottom and the
// throws from there meet them.
constexpr float kStageZ = -250;

// Between the faces of neighbouring boxes of a row: they start apart, not pressed together.
constexpr float kRowGap = 1;

SceneDescription structured(const char* name, const SceneDescription& base = SceneDescription())
{
    SceneDescription scene = base;
    scene.name = name;
    scene.crateCount = 0;
    return scene;
}

// A crate of the scene's own kind centred at (x, y, z).
SceneBox crate(const SceneDescription& scene, float x, float y, float z)
{
    return crateAt(scene, irr::core::vector3df(x, y, z));
}


SceneDescription pyramid()
{
    SceneDescription scene = structured("pyramid");
    const float h = scene.crateHalfExtent;
    const float pitch = 2 * h + kRowGap;
    constexpr int kBase = 20;
    // Each row one crate shorter, its crates over the gaps of the row below.
    for (int row = 0; row < kBase; ++row) {
        const int count = kBase - row;
        for (int i = 0; i < count; ++i) {
            const float x = (static_cast<float>(i) - static_cast<float>(count - 1) / 2) * pitch;
            scene.boxes.push_back(crate(scene, x, h + 2 * h * static_cast<float>(row), kStageZ));
        }
    }
    return scene;
}

SceneDescription wall()
{
    SceneDescription scene = structured("wall");
    const float h = scene.crateHalfExtent;
    const float pitch = 2 * h + kRowGap;
    constexpr int kAcross = 10, kHigh = 20;
    // Nearer the level than the other scenes: a throw from the start view meets it.
    constexpr float kWallZ = -170;
    for (int row = 0; row < kHigh; ++row)
        for (int i = 0; i < kAcross; ++i) {
            const float x = (static_cast<float>(i) - static_cast<float>(kAcross - 1) / 2) * pitch;
            scene.boxes.push_back(crate(scene, x, h + 2 * h * static_cast<float>(row), kWallZ));
        }
    return scene;
}

SceneDescription dominoes()
{
    SceneDescription scene = structured("dominoes");
    // Thin, twice as tall as wide, spaced half their height apart: each falling one reaches
    // the next.
    const NxVec3 half(4, 40, 20);
    constexpr int kCount = 20;
    constexpr float kSpacing = 40;
    const float firstX = -kSpacing * (kCount - 1) / 2;
    for (int i = 0; i < kCount; ++i) {
        SceneBox domino = crate(scene, firstX + kSpacing * static_cast<float>(i), half.y, kStageZ);
        domino.halfExtents = half;
        scene.boxes.push_back(domino);
    }
    // The first leans toward the others, past its tipping angle (atan(4 / 40), 5.7 degrees),
    // and stands on its lower edge: the row falls by itself.
    const float lean = 20 * static_cast<float>(M_PI) / 180;
    SceneBox& first = scene.boxes.front();
    first.pose.M = NxMat33::fromAxisAngle(NxVec3(0, 0, 1), -lean);
    first.pose.t.y = half.x * std::sin(lean) + half.y * std::cos(lean) + 0.5f;
    return scene;
}

SceneDescription heavyOnLight()
{
    SceneDescription scene = structured("heavy-on-light");
    const float h = scene.crateHalfExtent;
    constexpr int kLight = 3;
    const float ratios[] = {1, 10, 100};
    float x = -200;
    for (float ratio : ratios) {
        for (int level = 0; level <= kLight; ++level) {
            SceneBox box = crate(scene, x, h + 2 * h * static_cast<float>(level), kStageZ);
            if (level == kLight)
                box.density *= ratio;
            scene.boxes.push_back(box);
        }
        x += 200;
    }
    return scene;
}

SceneDescription bigPile()
{
    SceneDescription scene = sceneWithCrates(3000);
    scene.name = "big-pile";
    return scene;
}

} // namespace

SceneDescription towerScene(int levels, float x, float z, const SceneDescription& base)
{
    SceneDescription scene = structured("tower", base);
    scene.boxes.clear();
    const float h = scene.crateHalfExtent;
    for (int level = 0; level < levels; ++level)
        scene.boxes.push_back(crate(scene, x, h + 2 * h * static_cast<float>(level), z));
    return scene;
}

SceneDescription sceneAt(int index)
{
    constexpr int kTowerLevels = 30;
    switch (index) {
    case 1: return towerScene(kTowerLevels, 0, kStageZ);
    case 2: return pyramid();
    case 3: return wall();
    case 4: return dominoes();
    case 5: return heavyOnLight();
    case 6: return bigPile();
    default: return SceneDescription();
    }
}

int sceneIndexOf(const std::string& name)
{
    for (int i = 0; i < kSceneCount; ++i)
        if (name == sceneAt(i).name)
            return i;
    return -1;
}

std::vector<std::string> sceneNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kSceneCount; ++i)
        names.push_back(sceneAt(i).name);
    return names;
}

std::vector<NxActor*> buildSceneActors(NxScene& physics, const SceneDescription& scene,
                                       NxTriangleMesh* levelMesh)
{
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    physics.createActor(ground);

    if (levelMesh) {
        NxTriangleMeshShapeDesc shape;
        shape.meshData = levelMesh;
        NxActorDesc level;
        level.shapes.pushBack(&shape);
        level.globalPose.t.set(scene.levelPosition.X, scene.levelPosition.Y,
                               scene.levelPosition.Z);
        physics.createActor(level);
    }

    std::vector<NxActor*> boxes;
    for (const SceneBox& box : sceneBoxes(scene))
        boxes.push_back(createBoxActor(physics, scene, box));
    return boxes;
}
