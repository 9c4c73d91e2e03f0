// The scenes in the program on the null driver: keys 1 to 7 build each, the panel names it,
// switching back and forth leaves nothing behind, R restarts the scene (afresh with the
// settings changed since), and the settings panel (F3) chooses and changes the settings.
#include "support/Events.h"
#include "support/HeadlessWorld.h"
#include "app/Panel.h"
#include "app/Program.h"
#include "app/Receiver.h"
#include "app/Settings.h"
#include "app/Shell.h"
#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "scenes/Scenes.h"
#include "world/Play.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <optional>
#include <string>

using namespace irr;

namespace {

class SceneKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless.emplace();
        device->setEventReceiver(&receiver);
        setUpView();
        headless->build();
        ASSERT_NE(physicsScene, nullptr);
        pileRootChildren = rootChildren();
    }
    void TearDown() override { headless.reset(); }

    // A press and a release through the receiver, which passes every event on.
    static void press(EKEY_CODE key)
    {
        EXPECT_FALSE(receiver.OnEvent(keyEvent(key, true)));
        EXPECT_FALSE(receiver.OnEvent(keyEvent(key, false)));
    }

    static std::size_t rootChildren()
    {
        return device->getSceneManager()->getRootSceneNode()->getChildren().size();
    }

    static PlayState& play() { return program().world.play; }

    // What the world holds must be the scene's and nothing more: its boxes' bindings and
    // nodes, one physics scene, the level's one mesh.
    void expectOnly(int scene)
    {
        const std::size_t boxes = sceneBoxes(sceneAt(scene)).size();
        EXPECT_EQ(program().scene, scene);
        EXPECT_EQ(physXNodes.size(), boxes);
        EXPECT_EQ(program().world.crates.size(), boxes);
        EXPECT_EQ(rootChildren(), pileRootChildren - 300 + boxes);
        ASSERT_NE(physicsSDK, nullptr);
        EXPECT_EQ(physicsSDK->getNbScenes(), 1u);
        EXPECT_EQ(physicsSDK->getNbTriangleMeshes(), 1u);
    }

    RunFolder folder;
    std::optional<HeadlessWorld> headless;
    std::size_t pileRootChildren = 0;
};

} // namespace

TEST_F(SceneKeysTest, EachKeyBuildsItsSceneWhichThePanelNamesAndWhichRuns)
{
    const EKEY_CODE keys[kSceneCount] = {KEY_KEY_1, KEY_KEY_2, KEY_KEY_3, KEY_KEY_4,
                                         KEY_KEY_5, KEY_KEY_6, KEY_KEY_7};
    for (int scene : {1, 2, 3, 4, 5, 6, 0}) {
        const std::string name = sceneAt(scene).name;
        SCOPED_TRACE(name);
        press(keys[scene]);
        expectOnly(scene);
        const std::wstring text = panelText().c_str();
        const std::string named = "now " + std::to_string(scene + 1) + ": " + name;
        EXPECT_NE(text.find(std::wstring(named.begin(), named.end())), std::wstring::npos)
            << "no \"" << named << "\" in the panel";
        // Every box where the scene puts it, and after a second still sound and above the
        // floor.
        const std::vector<SceneBox> boxes = sceneBoxes(sceneAt(scene));
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            ASSERT_NE(physXNodes[i]->Actor, nullptr);
            EXPECT_EQ(physXNodes[i]->Actor->getGlobalPosition(), boxes[i].pose.t) << i;
        }
        for (int frame = 0; frame < 60; ++frame)
            stepPlayBy(play(), 1.0f / 60);
        for (u32 i = 0; i < physXNodes.size(); ++i) {
            const NxMat34 pose = physXNodes[i]->Actor->getGlobalPose();
            ASSERT_TRUE(pose.isFinite()) << i;
            EXPECT_GT(pose.t.y, 0) << i;
        }
    }
}

TEST_F(SceneKeysTest, SwitchingAHundredTimesLeavesNothingBehind)
{
    for (int round = 0; round < 100; ++round) {
        // The big pile every tenth time: 3000 crates are the most a switch takes down.
        const int scene = round % 10 == 9 ? 6 : round % 6;
        buildScene(scene);
        // Thrown crates go with the world they were thrown into.
        throwCrate(play());
        throwCrate(play());
        stepPlayBy(play(), 1.0f / 60);
        ASSERT_EQ(thrownCratesInWorld(play()), 2u);
        const std::size_t boxes = sceneBoxes(sceneAt(scene)).size();
        ASSERT_EQ(physXNodes.size(), boxes + 2) << "round " << round;
        ASSERT_EQ(rootChildren(), pileRootChildren - 300 + boxes + 2) << "round " << round;
        ASSERT_EQ(physicsSDK->getNbScenes(), 1u);
        ASSERT_EQ(physicsSDK->getNbTriangleMeshes(), 1u);
    }
    buildScene(0);
    expectOnly(0);
}

TEST_F(SceneKeysTest, RRestartsTheSceneInPlaceOrAfreshWithTheSettingsChangedSince)
{
    press(KEY_KEY_1);
    const PhysXNode* first = physXNodes[0];
    const NxVec3 start = first->Actor->getGlobalPosition();
    throwCrate(play());
    for (int frame = 0; frame < 30; ++frame)
        stepPlayBy(play(), 1.0f / 60);

    // Nothing changed: the same bindings, back at the start, the thrown crate gone.
    press(KEY_KEY_R);
    EXPECT_EQ(physXNodes[0], first);
    EXPECT_EQ(first->Actor->getGlobalPosition(), start);
    EXPECT_EQ(thrownCratesInWorld(play()), 0u);

    // Gravity changed (F3, then + on it): waiting, marked, until R builds the scene afresh.
    press(KEY_F3);
    ASSERT_TRUE(settingsShown());
    EXPECT_EQ(program().settings.selected, kSettingGravity);
    press(KEY_PLUS);
    EXPECT_EQ(settingValue(kSettingGravity), 200);
    EXPECT_TRUE(settingPending(kSettingGravity));
    EXPECT_NE(std::wstring(settingsText().c_str()).find(L"gravity: 200 units/s^2 *"),
              std::wstring::npos);
    NxVec3 gravity;
    physicsScene->getGravity(gravity);
    EXPECT_EQ(gravity, NxVec3(0, -100, 0));
    press(KEY_KEY_R);
    physicsScene->getGravity(gravity);
    EXPECT_EQ(gravity, NxVec3(0, -200, 0));
    EXPECT_FALSE(settingPending(kSettingGravity));
    expectOnly(0);

    // The pile's top crate falls freely at the new gravity: v = g t after ten frames (within
    // the one sub-step that the carried remainder may leave for later).
    NxActor* top = physXNodes[physXNodes.size() - 1]->Actor;
    for (int frame = 0; frame < 10; ++frame)
        stepPlayBy(play(), 1.0f / 60);
    EXPECT_NEAR(top->getLinearVelocity().y, -200 * 10.0f / 60, 200.0f / 60);
}

TEST_F(SceneKeysTest, TheSettingsPanelChoosesAndChangesAndTheThrowSpeedActsAtOnce)
{
    // Closed, its keys change nothing.
    press(KEY_PLUS);
    press(KEY_NEXT);
    EXPECT_EQ(settingValue(kSettingGravity), 100);
    EXPECT_EQ(program().settings.selected, 0);

    press(KEY_F3);
    ASSERT_TRUE(settingsShown());
    const struct {
        EKEY_CODE key;
        int selected;
        Setting setting;
        float value;
    } steps[] = {
        {KEY_PRIOR, kSettingThrowSize, kSettingThrowSize, 20},  // up from the first wraps
        {KEY_ADD, kSettingThrowSize, kSettingThrowSize, 40},
        {KEY_ADD, kSettingThrowSize, kSettingThrowSize, 40},    // the last value stays
        {KEY_PRIOR, kSettingThrowSpeed, kSettingThrowSpeed, 1500},
        {KEY_PLUS, kSettingThrowSpeed, kSettingThrowSpeed, 3000},
        {KEY_PRIOR, kSettingSleeping, kSettingSleeping, 1},
        {KEY_PLUS, kSettingSleeping, kSettingSleeping, 0},
        {KEY_PRIOR, kSettingSubSteps, kSettingSubSteps, 1},
        {KEY_PLUS, kSettingSubSteps, kSettingSubSteps, 2},
        {KEY_PRIOR, kSettingSolverIterations, kSettingSolverIterations, 10},
        {KEY_MINUS, kSettingSolverIterations, kSettingSolverIterations, 8},
        {KEY_SUBTRACT, kSettingSolverIterations, kSettingSolverIterations, 4},
        {KEY_NEXT, kSettingSubSteps, kSettingSubSteps, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        press(s.key);
        EXPECT_EQ(program().settings.selected, s.selected);
        EXPECT_EQ(settingValue(s.setting), s.value);
    }
    // The throw's speed and size act at once, on the next throw; the others wait for the
    // next build.
    EXPECT_FALSE(settingPending(kSettingThrowSpeed));
    EXPECT_FALSE(settingPending(kSettingThrowSize));
    for (Setting waiting : {kSettingSleeping, kSettingSubSteps, kSettingSolverIterations})
        EXPECT_TRUE(settingPending(waiting)) << waiting;
    PhysXNode* thrown = throwCrate(play());
    ASSERT_NE(thrown, nullptr);
    const NxVec3 v = thrown->Actor->getLinearVelocity();
    EXPECT_NEAR(std::sqrt(v.dot(v)), 3000, 1);
    EXPECT_EQ(thrown->Actor->getShapes()[0]->isBox()->getDimensions(), NxVec3(40, 40, 40));

    press(KEY_KEY_R);
    const SceneDescription built = withSettings(SceneDescription());
    EXPECT_EQ(built.subStepsPerFrame, 2u);
    EXPECT_FALSE(built.sleeping);
    EXPECT_EQ(built.crateSolverIterations, 4u);
    thrown = throwCrate(play());
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(thrown->Actor->getShapes()[0]->isBox()->getDimensions(), NxVec3(40, 40, 40));
    const NxVec3 after = thrown->Actor->getLinearVelocity();
    EXPECT_NEAR(std::sqrt(after.dot(after)), 3000, 1);

    // The panel lists every setting and the step's stages.
    const std::wstring text = settingsText().c_str();
    for (const wchar_t* expected :
         {L"gravity: 100 units/s^2", L"solver iterations: 4", L"sub-steps per frame: 2",
          L"sleeping: off", L"throw speed: 3000 units/s", L"throw size: large, 80 units",
          L"by stage, ms"})
        EXPECT_NE(text.find(expected), std::wstring::npos) << "no \"" << expected << "\" in:\n"
                                                           << text;
    press(KEY_F3);
    EXPECT_FALSE(settingsShown());
}

TEST_F(SceneKeysTest, ACrateThrownAtAnotherSizeIsMadeAnewWhenItsTurnComesAgain)
{
    // Every slot taken at the crate's size, the throws flying off between frames.
    for (std::size_t i = 0; i < kMaxThrownCrates; ++i) {
        ASSERT_NE(throwCrate(play()), nullptr) << i;
        stepPlayBy(play(), 1.0f / 60);
    }
    const std::size_t bindings = physXNodes.size(), children = rootChildren();
    PhysXNode* oldest = thrownCrates(play()).front();

    press(KEY_F3);
    for (int i = 0; i < kSettingThrowSize; ++i)
        press(KEY_NEXT);
    press(KEY_PLUS); // a large box: half extent 40
    ASSERT_EQ(settingValue(kSettingThrowSize), 40);
    PhysXNode* reused = throwCrate(play());
    ASSERT_EQ(reused, oldest) << "the oldest slot is taken again";
    ASSERT_NE(reused->Actor, nullptr);
    EXPECT_EQ(reused->Actor->getShapes()[0]->isBox()->getDimensions(), NxVec3(40, 40, 40));
    ASSERT_NE(reused->SceneNode, nullptr);
    // Its node the new size too: a cube of edge 80 in its own frame.
    EXPECT_FLOAT_EQ(reused->SceneNode->getBoundingBox().getExtent().Y, 80);
    EXPECT_EQ(physXNodes.size(), bindings);
    EXPECT_EQ(rootChildren(), children);
    // The next slot, still of the old size, is made anew as well.
    PhysXNode* next = throwCrate(play());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Actor->getShapes()[0]->isBox()->getDimensions(), NxVec3(40, 40, 40));
}
