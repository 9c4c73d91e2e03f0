// The picture on the null driver: the level is drawn from everywhere the camera can reach,
// the eye stays in the world, and untextured surfaces get colours of their own.
#include "support/Events.h"
#include "support/HeadlessWorld.h"
#include "app/Camera.h"
#include "app/Controls.h"
#include "app/Panel.h"
#include "app/Receiver.h"
#include "app/Shell.h"
#include "app/Surfaces.h"
#include "physics/PhysXNode.h"
#include "world/SurfaceColours.h"
#include "base/Device.h"
#include "world/Level.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <optional>
#include <string>

using namespace irr;

namespace {

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless.emplace();
        device->setEventReceiver(&receiver);
        setUpView();
        headless->build();
        camera = device->getSceneManager()->getActiveCamera();
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override { headless.reset(); }

    // One frame at the virtual time `ms`: the camera's animators run and every node draws.
    static void frameAt(u32 ms)
    {
        device->getTimer()->setTime(ms);
        video::IVideoDriver* driver = device->getVideoDriver();
        driver->beginScene(true, true, kSkyColour);
        device->getSceneManager()->drawAll();
        driver->endScene();
    }

    RunFolder folder;
    std::optional<HeadlessWorld> headless;
    scene::ICameraSceneNode* camera = nullptr;
};

void post(const SEvent& event) { device->postEventFromUser(event); }

// Triangles the driver was given in the last frame.
u32 trianglesDrawn() { return device->getVideoDriver()->getPrimitiveCountDrawn(0); }

TEST_F(PictureTest, TheLevelIsDrawnFromFiftyPlacesAllOverTheCamerasReach)
{
    scene::ISceneManager* scenes = device->getSceneManager();
    scene::ISceneNode* level = scenes->getSceneNodeFromName(kLevelNodeName);
    ASSERT_NE(level, nullptr);
    // Only the level draws: what the driver is given is the level's.
    const core::list<scene::ISceneNode*>& nodes = scenes->getRootSceneNode()->getChildren();
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (*it != level && *it != camera)
            (*it)->setVisible(false);
    level->updateAbsolutePosition();
    const core::vector3df centre = level->getTransformedBoundingBox().getCenter();

    const f32 heights[] = {kEyeMinHeight, 400, 1500, 3000, kEyeMaxHeight};
    const f32 distances[] = {300, 1750, 3500, 6000, kEyeMaxRadius};
    u32 frame = 1000;
    int places = 0;
    for (f32 height : heights)
        for (int ring = 0; ring < 5; ++ring)
            for (f32 turn : {0.0f, 2.4f}) {
                // Two bearings per ring, a different pair on each ring.
                const f32 bearing = turn + 0.7f * ring;
                const core::vector3df eye(distances[ring] * std::sin(bearing), height,
                                          distances[ring] * std::cos(bearing));
                camera->setPosition(clampedEye(eye));
                camera->updateAbsolutePosition();
                camera->setTarget(centre);
                frameAt(frame += 16);
                EXPECT_GT(trianglesDrawn(), 0u) << "from " << eye.X << ", " << eye.Y << ", "
                                                << eye.Z;
                ++places;
            }
    EXPECT_EQ(places, 50);
}

TEST_F(PictureTest, TheEyeSlidesAlongTheFloorAndTheCeilingAndStaysWithinReach)
{
    struct Case {
        core::vector3df eye, kept;
    };
    const Case cases[] = {
        {{100, -250, 40}, {100, kEyeMinHeight, 40}},
        {{-300, 0, 900}, {-300, kEyeMinHeight, 900}},
        {{0, 9000, 0}, {0, kEyeMaxHeight, 0}},
        {{20000, 300, 0}, {kEyeMaxRadius, 300, 0}},
        {{500, 300, -700}, {500, 300, -700}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(clampedEye(c.eye).equals(c.kept, 1e-2f)) << c.eye.X << ", " << c.eye.Y;
    EXPECT_TRUE(clampedEye({NAN, 0, 0}).Y >= kEyeMinHeight);

    // 2.5 s forward from the start view (45 degrees down): the eye ends on the floor, having
    // slid on along it, and its view is still 45 degrees down.
    frameAt(1000);
    post(keyEvent(KEY_KEY_W, true));
    for (u32 t = 1016; t <= 3500; t += 16)
        frameAt(t);
    post(keyEvent(KEY_KEY_W, false));
    frameAt(3516);
    camera->updateAbsolutePosition();
    const core::vector3df eye = camera->getAbsolutePosition();
    EXPECT_FLOAT_EQ(eye.Y, kEyeMinHeight);
    // 1250 units along a view 45 degrees down: 884 ahead, though the floor stops the fall.
    EXPECT_NEAR(eye.Z, kCameraStartPosition.Z + 884, 20) << "W moves forward, on along the floor";
    const core::vector3df view = (camera->getTarget() - eye).normalize();
    EXPECT_NEAR(view.Y, -std::sqrt(0.5f), 1e-3f);

    // E rises at the camera's speed, Q sinks, both stop at their bounds.
    post(keyEvent(KEY_KEY_E, true));
    for (u32 t = 3532; t <= 4532; t += 16)
        frameAt(t);
    post(keyEvent(KEY_KEY_E, false));
    camera->updateAbsolutePosition();
    EXPECT_NEAR(camera->getAbsolutePosition().Y, kEyeMinHeight + kRiseSpeed, 20);
    post(keyEvent(KEY_KEY_Q, true));
    for (u32 t = 4548; t <= 7000; t += 16)
        frameAt(t);
    camera->updateAbsolutePosition();
    EXPECT_FLOAT_EQ(camera->getAbsolutePosition().Y, kEyeMinHeight);
}

TEST_F(PictureTest, TheBadgeSaysPausedAndSlowMotionWithThePanelHidden)
{
    ASSERT_FALSE(panelShown());
    const std::pair<EKEY_CODE, const wchar_t*> presses[] = {
        {KEY_KEY_P, L"paused"},
        {KEY_KEY_T, L"paused  \u00d7 1/4"},
        {KEY_KEY_P, L"\u00d7 1/4"},
        {KEY_KEY_T, L""},
    };
    EXPECT_EQ(badgeText(), core::stringw(L""));
    for (const auto& [key, badge] : presses) {
        post(keyEvent(key, true));
        post(keyEvent(key, false));
        EXPECT_EQ(badgeText(), core::stringw(badge)) << core::stringc(badge).c_str();
    }
}

// Each surface's material 0 after a frame's colouring: the floor, the level, a crate.
struct Surfaces {
    video::SMaterial floor, level, crate;
};

Surfaces surfacesOfTheWorld(std::initializer_list<const char*> omit, core::stringw& line)
{
    RunFolder folder(omit);
    HeadlessWorld headless;
    device->setEventReceiver(&receiver);
    setUpView();
    headless.build();
    colourUntexturedCrates();
    scene::ISceneManager* scenes = device->getSceneManager();
    Surfaces out;
    const core::list<scene::ISceneNode*>& nodes = scenes->getRootSceneNode()->getChildren();
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if ((*it)->getType() == scene::ESNT_ANIMATED_MESH &&
            static_cast<scene::IAnimatedMeshSceneNode*>(*it)->getMesh() ==
                scenes->getMeshCache()->getMeshByName("floor"))
            out.floor = (*it)->getMaterial(0);
    out.level = scenes->getSceneNodeFromName(kLevelNodeName)->getMaterial(0);
    out.crate = physXNodes[0]->SceneNode->getMaterial(0);
    line = missingMediaText();
    return out;
}

TEST(PictureColours, UntexturedSurfacesTakeDistinctLitColoursAndTheLineNamesWhatIsMissing)
{
    core::stringw line;
    const Surfaces bare = surfacesOfTheWorld({"wall.bmp", "ground.jpg", "box.jpg"}, line);
    const std::pair<const video::SMaterial*, video::SColor> untextured[] = {
        {&bare.floor, kUntexturedFloorColour},
        {&bare.level, kUntexturedLevelColour},
        {&bare.crate, kUntexturedCrateColour}};
    for (const auto& [material, colour] : untextured) {
        EXPECT_EQ(material->getTexture(0), nullptr);
        EXPECT_TRUE(material->Lighting) << "lit, so faces and edges show";
        EXPECT_EQ(material->ColorMaterial, video::ECM_NONE) << "not the vertices' white";
        EXPECT_EQ(material->DiffuseColor, colour);
    }
    // Far apart from each other and from the sky: none vanishes against another.
    const video::SColor colours[] = {kUntexturedFloorColour, kUntexturedLevelColour,
                                     kUntexturedCrateColour, kSkyColour};
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            const int apart = std::abs(int(colours[a].getRed()) - int(colours[b].getRed())) +
                              std::abs(int(colours[a].getGreen()) - int(colours[b].getGreen())) +
                              std::abs(int(colours[a].getBlue()) - int(colours[b].getBlue()));
            EXPECT_GE(apart, 120) << a << " and " << b;
        }
    const std::string text = core::stringc(line).c_str();
    for (const char* name : {"missing: ", "wall.bmp", "ground.jpg", "box.jpg", "looked for in"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in: " << text;

    const Surfaces whole = surfacesOfTheWorld({}, line);
    for (const video::SMaterial* material : {&whole.floor, &whole.level, &whole.crate}) {
        EXPECT_NE(material->getTexture(0), nullptr);
        EXPECT_FALSE(material->Lighting) << "textured surfaces keep their own colours";
    }
    EXPECT_TRUE(line.empty()) << core::stringc(line).c_str();
}

} // namespace
