// The seven scenes: each is what its name promises, starts with every box clear of the
// floor and of the others, and builds through the SDK into actors of its boxes' sizes,
// poses and masses; the pile is the demo's own.
#include "scenes/Scenes.h"
#include "support/SdkScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The box's reach from its centre along each world axis, however it is turned.
NxVec3 reach(const SceneBox& box)
{
    const NxMat33& m = box.pose.M;
    const NxVec3& h = box.halfExtents;
    NxVec3 r;
    r.x = std::fabs(m(0, 0)) * h.x + std::fabs(m(0, 1)) * h.y + std::fabs(m(0, 2)) * h.z;
    r.y = std::fabs(m(1, 0)) * h.x + std::fabs(m(1, 1)) * h.y + std::fabs(m(1, 2)) * h.z;
    r.z = std::fabs(m(2, 0)) * h.x + std::fabs(m(2, 1)) * h.y + std::fabs(m(2, 2)) * h.z;
    return r;
}

bool boundsOverlap(const SceneBox& a, const SceneBox& b)
{
    const NxVec3 ra = reach(a), rb = reach(b), d = a.pose.t - b.pose.t;
    return std::fabs(d.x) < ra.x + rb.x && std::fabs(d.y) < ra.y + rb.y &&
           std::fabs(d.z) < ra.z + rb.z;
}

} // namespace

TEST(Scenes, EachIsWhatItsNameSaysAndStartsClearOfTheFloorAndOfTheOthers)
{
    const float h = SceneDescription().crateHalfExtent;
    const struct {
        const char* name;
        std::size_t boxes;
        float highestCentre; // of the boxes at the start
    } rows[] = {
        {"pile", 300, 3240},
        {"tower", 30, h + 2 * h * 29},
        {"pyramid", 210, h + 2 * h * 19},
        {"wall", 200, h + 2 * h * 19},
        {"dominoes", 20, 40},
        {"heavy-on-light", 12, h + 2 * h * 3},
        {"big-pile", 3000, 3240},
    };
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kSceneCount));
    for (int index = 0; index < kSceneCount; ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.name);
        const SceneDescription scene = sceneAt(index);
        EXPECT_STREQ(scene.name, row.name);
        EXPECT_EQ(sceneIndexOf(row.name), index);
        EXPECT_TRUE(boxesShareTheMaterial(scene));

        const std::vector<SceneBox> boxes = sceneBoxes(scene);
        ASSERT_EQ(boxes.size(), row.boxes);
        float highest = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(boxes[i].pose.isFinite());
            EXPECT_GE(boxes[i].pose.t.y - reach(boxes[i]).y, 0) << "box " << i;
            highest = std::max(highest, boxes[i].pose.t.y);
        }
        EXPECT_FLOAT_EQ(highest, row.highestCentre);
        // The big pile's 3000 pairs are the pile's grid again; the others are checked whole.
        if (boxes.size() <= 300) {
            for (std::size_t i = 0; i < boxes.size(); ++i)
                for (std::size_t j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boundsOverlap(boxes[i], boxes[j])) << i << " and " << j;
        }
    }
    EXPECT_EQ(sceneIndexOf("nothing"), -1);
    EXPECT_EQ(sceneNames().size(), static_cast<std::size_t>(kSceneCount));
}

TEST(Scenes, ThePileIsTheDemosThreeHundredCratesAndAnyOtherIndexGivesIt)
{
    const SceneDescription demo;
    const std::vector<irr::core::vector3df> crates = cratePositions(demo);
    for (int index : {0, -1, kSceneCount}) {
        SCOPED_TRACE(index);
        const std::vector<SceneBox> boxes = sceneBoxes(sceneAt(index));
        ASSERT_EQ(boxes.size(), crates.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].pose.t, NxVec3(crates[i].X, crates[i].Y, crates[i].Z)) << i;
            EXPECT_EQ(boxes[i].halfExtents, NxVec3(20, 20, 20));
            EXPECT_EQ(boxes[i].density, demo.crateDensity);
        }
    }
}

TEST(Scenes, BuildThroughTheSdkIntoActorsOfTheirBoxes)
{
    for (int index = 0; index < kSceneCount; ++index) {
        const SceneDescription scene = sceneAt(index);
        SCOPED_TRACE(scene.name);
        SdkScene sdk(scene);
        ASSERT_NE(sdk.scene, nullptr);
        const std::vector<SceneBox> boxes = sceneBoxes(scene);
        const std::vector<NxActor*> actors = buildSceneActors(*sdk.scene, scene);
        ASSERT_EQ(actors.size(), boxes.size());
        // The ground plane first, then the boxes.
        EXPECT_EQ(sdk.scene->getNbActors(), boxes.size() + 1);
        std::set<NxReal> densities;
        for (std::size_t i = 0; i < actors.size(); ++i) {
            ASSERT_NE(actors[i], nullptr) << i;
            const NxActor& actor = *actors[i];
            EXPECT_TRUE(actor.isDynamic());
            EXPECT_EQ(actor.getGlobalPose().t, boxes[i].pose.t);
            ASSERT_EQ(actor.getNbShapes(), 1u);
            ASSERT_NE(actor.getShapes()[0]->isBox(), nullptr);
            EXPECT_EQ(actor.getShapes()[0]->isBox()->getDimensions(), boxes[i].halfExtents);
            const NxVec3& e = boxes[i].halfExtents;
            const float volume = 8 * e.x * e.y * e.z;
            const float density = actor.getMass() / volume;
            EXPECT_NEAR(density, boxes[i].density, boxes[i].density * 1e-4f) << i;
            densities.insert(std::round(density));
        }
        if (std::string(scene.name) == "heavy-on-light")
            EXPECT_EQ(densities, (std::set<NxReal>{99, 990, 9900}));
        else
            EXPECT_EQ(densities, std::set<NxReal>{99});
    }
}

TEST(Scenes, SettingsReachTheSceneAndItsBodies)
{
    SceneDescription scene;
    scene.gravity.set(0, -250, 0);
    scene.subStepsPerFrame = 4;
    scene.crateSolverIterations = 20;
    const NxSceneDesc desc = physicsSceneDesc(scene);
    EXPECT_EQ(desc.gravity, NxVec3(0, -250, 0));
    EXPECT_FLOAT_EQ(desc.maxTimestep, 1.0f / 240);
    EXPECT_EQ(desc.maxIter, 32u);
    EXPECT_EQ(physicsSceneDesc(SceneDescription()).maxTimestep, NxSceneDesc().maxTimestep);
    EXPECT_EQ(sceneBodyDesc(scene).solverIterationCount, 20u);

    // Without sleeping a crate at rest on the plane stays awake; with it, it sleeps.
    for (bool sleeping : {true, false}) {
        SCOPED_TRACE(sleeping);
        scene.sleeping = sleeping;
        SdkScene sdk(scene);
        sdk.addPlane();
        NxActor* crate = createBoxActor(*sdk.scene, scene,
                                        crateAt(scene, irr::core::vector3df(0, 20, 0)));
        ASSERT_NE(crate, nullptr);
        sdk.run(4 * 60 * 5);
        EXPECT_EQ(crate->isSleeping(), sleeping);
        EXPECT_NEAR(crate->getGlobalPosition().y, 20, 1);
    }
}
