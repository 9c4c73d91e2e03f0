// The controls on the null driver: toggles once per press, held throws at a bounded rate,
// everything let go when the window loses the focus, the camera's way home, the free mouse,
// slow motion, the aspect ratio and the hint.
#include "support/Events.h"
#include "support/HeadlessWorld.h"
#include "app/Controls.h"
#include "app/DebugView.h"
#include "app/Panel.h"
#include "app/Program.h"
#include "app/Receiver.h"
#include "app/Screenshot.h"
#include "app/Shell.h"
#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Play.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <filesystem>
#include <functional>
#include <optional>

using namespace irr;

namespace {

// Each test gets a whole world of its own on the null driver, and input goes in as events through
// the device, so the receiver and the camera see it as in the program. A failed ASSERT in SetUp
// skips the test body, so the tests use built and camera without checking them.
class ControlsTest : public ::testing::Test {
protected:
    // The order matters: the device exists only once headless does, the receiver must be in place
    // before a key is posted, and the camera is looked up last, when the view and the world are
    // both set up.
    void SetUp() override
    {
        headless.emplace();
        device->setEventReceiver(&receiver); // as openDevice hands it over
        setUpView();
        built = &headless->build();
        ASSERT_NE(physicsScene, nullptr);
        camera = device->getSceneManager()->getActiveCamera();
        ASSERT_NE(camera, nullptr);
    }
    // The debug view is reset while the scene it worked on still stands; the world goes after it.
    void TearDown() override
    {
        resetDebugView();
        headless.reset();
    }

    // What the program does with an input event: the receiver first, then (since it
    // absorbs nothing) the camera.
    static void post(const SEvent& event) { device->postEventFromUser(event); }

    // The scene's animation (the camera moving by its keys) at the virtual time `ms`.
    static void animateAt(u32 ms)
    {
        // The timer is set by hand, so a test decides how much time passes: a moving camera's step
        // comes from the difference between two calls, and the first call only gives it a starting
        // time.
        device->getTimer()->setTime(ms);
        device->getSceneManager()->drawAll();
    }

    // The absolute position is a cached value that setPosition alone leaves stale, so it is
    // refreshed before the unit vector towards the target is taken.
    core::vector3df view() const
    {
        camera->updateAbsolutePosition();
        return (camera->getTarget() - camera->getAbsolutePosition()).normalize();
    }

    // Declared first, so the folder is there before the world is built and is removed after it.
    RunFolder folder;
    // Optional, so that SetUp and TearDown choose the moments at which the world starts and ends.
    std::optional<HeadlessWorld> headless;
    // Both pointers are borrowed from the world in headless and dangle once it is reset.
    BuiltWorld* built = nullptr;
    scene::ICameraSceneNode* camera = nullptr;
};

TEST_F(ControlsTest, TogglesActOncePerPressWhateverTheKeyboardRepeats)
{
    PhysXNode* lowest = built->crates.front();
    const NxVec3 lowestStart = lowest->Actor->getGlobalPosition();
    // Each key comes with a probe of what it changes. Two probes alter what they read:
    // takeScreenshotRequest uses the request up, and R's steps ten frames after looking, so that
    // the crate has left its start before the next look. Each call of state() therefore counts,
    // and an extra one would change the result.
    const struct {
        EKEY_CODE key;
        std::function<bool()> state;
    } toggles[] = {
        {KEY_KEY_P, [&] { return physicsPaused(built->play); }},
        {KEY_F1, panelShown},
        {KEY_KEY_M, mouseCaptured},
        {KEY_KEY_T, [&] { return slowMotion(built->play); }},
        {KEY_F12, takeScreenshotRequest},
        // R: once the pile has fallen a little, a repeat would put it back at the start.
        {KEY_KEY_R,
         [&] {
             const bool atStart = lowest->Actor->getGlobalPosition() == lowestStart;
             for (int i = 0; i < 10; ++i)
                 stepPlayBy(built->play, 1.0f / 60);
             return atStart;
         }},
    };
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.key);
        // Without this fall the crate would still stand at its start, the probe would answer true
        // before the press as well, and the press would seem to do nothing.
        if (t.key == KEY_KEY_R)
            for (int i = 0; i < 10; ++i)
                stepPlayBy(built->play, 1.0f / 60);
        const bool before = t.state();
        post(keyEvent(t.key, true));
        const bool pressed = t.state();
        EXPECT_NE(pressed, before) << "the press acts";
        // The keyboard's repeat: further presses without a release.
        for (int repeat = 0; repeat < 5; ++repeat) {
            post(keyEvent(t.key, true));
            // For F12 and R the previous probe has used up the request or let the crate fall, so
            // true here would mean that the repeat acted again. The others must simply keep the
            // state the first press gave them.
            EXPECT_EQ(t.state(), t.key == KEY_F12 || t.key == KEY_KEY_R ? false : pressed)
                << "repeat " << repeat;
        }
        post(keyEvent(t.key, false));
        EXPECT_FALSE(keyHeld(t.key));
        // This second press also puts P, F1, M and T back as they were. The R row relies on that:
        // its steps need a play that is neither paused nor slowed.
        post(keyEvent(t.key, true));
        // F12 and R leave no lasting state to flip back, so comparing with the value before the
        // first press says nothing about them.
        if (t.key != KEY_F12 && t.key != KEY_KEY_R) {
            EXPECT_EQ(t.state(), before) << "the next press acts again";
        }
        post(keyEvent(t.key, false));
    }
}

TEST_F(ControlsTest, HeldThrowsComeAtMostEightASecondForSpaceAndTheLeftButton)
{
    const struct {
        const char* what;
        SEvent press, release;
    } inputs[] = {
        {"Space", keyEvent(KEY_SPACE, true), keyEvent(KEY_SPACE, false)},
        {"left button", mouseEvent(EMIE_LMOUSE_PRESSED_DOWN), mouseEvent(EMIE_LMOUSE_LEFT_UP)},
    };
    // The clock runs on through both rows, so the controls never see time go backwards.
    u32 now = 100000;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.what);
        // Takes the first row's eleven thrown crates out again, so both inputs are counted from
        // zero.
        restartPile(built->play);
        ASSERT_EQ(thrownCratesInWorld(built->play), 0u);
        controlInput(input.press, now);
        EXPECT_EQ(thrownCratesInWorld(built->play), 1u) << "the press throws at once";
        // Held for a second of 60 frames, the keyboard repeating every other frame.
        const u32 pressedAt = now;
        // The frames fall 16 to 983 ms after the press: one throw at the press and seven while
        // held make eight. The 29 repeated presses on even frames must add none.
        for (int frame = 1; frame < 60; ++frame) {
            now = pressedAt + frame * 1000 / 60;
            if (frame % 2 == 0)
                controlInput(input.press, now);
            // The focus flag stays false throughout and the hold still goes on: keys are let go at
            // the change from true to false, not on every frame without the focus.
            updateControls(now, false);
        }
        EXPECT_EQ(thrownCratesInWorld(built->play), 8u) << "within the first second of holding";
        controlInput(input.release, now);
        // 60 frames of 17 ms are 1020 ms, long enough for about eight more throws if the release
        // were missed.
        for (int frame = 0; frame < 60; ++frame)
            updateControls(now += 17, false);
        EXPECT_EQ(thrownCratesInWorld(built->play), 8u) << "released: no more";

        // Quick presses each throw, however close together.
        for (int press = 0; press < 3; ++press) {
            // The presses are 40 ms apart, far closer than the throws of a held key, yet each one
            // counts: 8 + 3 = 11.
            controlInput(input.press, now += 20);
            controlInput(input.release, now += 20);
            updateControls(now, false);
        }
        EXPECT_EQ(thrownCratesInWorld(built->play), 11u);
    }
}

TEST_F(ControlsTest, LosingTheFocusLetsGoOfEveryKeyAndButton)
{
    u32 now = 5000;
    // The focus has to be there first, or the later false would be no loss of it.
    updateControls(now, true);
    animateAt(now);
    // The camera's key held, a throw held, a crate grabbed (the crosshair on the pile).
    camera->setPosition(core::vector3df(70, 790, -300));
    camera->setTarget(core::vector3df(70, 790, 0));
    // One frame at the new place, so that the grab below aims from there and not from the start
    // position.
    animateAt(now += 16);
    post(keyEvent(KEY_UP, true));
    post(keyEvent(KEY_SPACE, true));
    post(mouseEvent(EMIE_RMOUSE_PRESSED_DOWN));
    ASSERT_NE(grabbedCrate(built->play), nullptr);
    const core::vector3df before = camera->getPosition();
    // Proves that the key really drives the camera, at more than 40 units in 100 ms; otherwise
    // standing still later on would prove nothing.
    animateAt(now += 100);
    ASSERT_GT(camera->getPosition().getDistanceFrom(before), 40) << "the key moves the camera";

    updateControls(now, false);
    EXPECT_FALSE(keyHeld(KEY_UP));
    EXPECT_FALSE(keyHeld(KEY_SPACE));
    EXPECT_FALSE(buttonHeld(1));
    EXPECT_EQ(grabbedCrate(built->play), nullptr);
    EXPECT_FALSE(cameraSteered());
    // Counted after the loss, so that throws made before it do not matter.
    const std::size_t thrown = thrownCratesInWorld(built->play);
    // The releases went to another window; the focus comes back.
    updateControls(now += 500, true);
    EXPECT_TRUE(cameraSteered());
    const core::vector3df stopped = camera->getPosition();
    // 30 frames of 33 ms are 990 ms: a key still held would carry the camera some 400 units, and a
    // throw still held would add several crates.
    for (int frame = 0; frame < 30; ++frame) {
        updateControls(now += 33, true);
        animateAt(now);
    }
    EXPECT_EQ(camera->getPosition(), stopped) << "nothing keeps moving";
    EXPECT_EQ(thrownCratesInWorld(built->play), thrown) << "nothing keeps throwing";

    // The keys work again once pressed again.
    post(keyEvent(KEY_UP, true));
    animateAt(now += 100);
    EXPECT_GT(camera->getPosition().getDistanceFrom(stopped), 40);
}

TEST_F(ControlsTest, HTakesTheCameraHomeAndMFreesTheMouse)
{
    animateAt(1000);
    const core::vector3df startView = view();
    EXPECT_EQ(camera->getAbsolutePosition(), kCameraStartPosition);
    EXPECT_TRUE(startView.equals(core::vector3df(0, -1, 1).normalize(), 1e-4f));

    camera->setPosition(core::vector3df(-800, 50, 900));
    camera->setTarget(core::vector3df(-800, 50, 0));
    animateAt(1100);
    post(keyEvent(KEY_KEY_H, true));
    post(keyEvent(KEY_KEY_H, false));
    // Seven frames, from 1200 to 1296 ms: the home pose has to last while the camera's own
    // animation runs, not just hold right after the key.
    for (u32 t = 1200; t < 1300; t += 16)
        animateAt(t);
    EXPECT_TRUE(camera->getAbsolutePosition().equals(kCameraStartPosition, 1e-3f));
    EXPECT_TRUE(view().equals(startView, 1e-4f));

    ASSERT_TRUE(mouseCaptured());
    EXPECT_FALSE(device->getCursorControl()->isVisible());
    post(keyEvent(KEY_KEY_M, true));
    EXPECT_FALSE(mouseCaptured());
    EXPECT_FALSE(cameraSteered());
    EXPECT_FALSE(camera->isInputReceiverEnabled()) << "the camera stops turning";
    EXPECT_TRUE(device->getCursorControl()->isVisible());
    // Without this release the next press would count as the keyboard's repeat and be ignored.
    post(keyEvent(KEY_KEY_M, false));
    post(keyEvent(KEY_KEY_M, true));
    EXPECT_TRUE(mouseCaptured());
    EXPECT_TRUE(camera->isInputReceiverEnabled());
    EXPECT_FALSE(device->getCursorControl()->isVisible());
}

TEST_F(ControlsTest, SlowMotionRunsAQuarterOfRealTime)
{
    const NxActor& falling = *built->crates.front()->Actor;
    // 0.2 s of real time: a quarter of it is three sub-steps of free fall.
    toggleSlowMotion(built->play);
    ASSERT_TRUE(slowMotion(built->play));
    stepPlayBy(built->play, 0.2f);
    // 0.2 s / 4 = 0.05 s, three sub-steps of 1/60 s; each adds 100/60 to the speed, which gives
    // -5.
    EXPECT_NEAR(falling.getLinearVelocity().y, -3 * 100.0f / 60, 1e-3f);
    toggleSlowMotion(built->play);
    stepPlayBy(built->play, 0.1f);
    // 0.1 s at full speed is six more sub-steps, nine in all: -15. The crate has fallen only about
    // 1.25 units by then, so it is still in free fall.
    EXPECT_NEAR(falling.getLinearVelocity().y, -9 * 100.0f / 60, 1e-3f) << "real time again";
}

TEST_F(ControlsTest, TheAspectRatioFollowsTheWindowAndTheHintShowsTenSeconds)
{
    // A wide, a tall and a usual window: 2, 0.667 and 1.333. The tall one would show up width and
    // height being swapped, and a division in whole numbers, which would give 0.
    for (const core::dimension2du size :
         {core::dimension2du(1000, 500), core::dimension2du(640, 960), core::dimension2du(800, 600)}) {
        device->getVideoDriver()->OnResize(size);
        runFrame();
        EXPECT_FLOAT_EQ(camera->getAspectRatio(), static_cast<float>(size.Width) / size.Height)
            << size.Width << " x " << size.Height;
    }

    // The frames above have already run the controls, so their state is cleared; the next update
    // then starts the hint's ten seconds at 20000, with 30000 the first moment without it.
    program().controls = ControlState();
    updateControls(20000, false);
    EXPECT_TRUE(hintShown(20000));
    EXPECT_TRUE(hintShown(29999));
    EXPECT_FALSE(hintShown(30000));
    // Asked again for 20000, when the hint was due a moment ago, so only the panel can be hiding
    // it.
    togglePanel();
    EXPECT_FALSE(hintShown(20000)) << "not beside the panel";
}

TEST_F(ControlsTest, F2DrawsTheShapesAndTintsSleepingCratesForItsFramesOnly)
{
    // A thrown crate put down on the floor away from the pile falls asleep.
    PhysXNode* resting = throwCrate(built->play);
    NxMat34 pose;
    // 20 is half a crate's edge, so it lies on the floor at once and has no fall to recover from.
    pose.t.set(-650, 20, -650);
    resting->Actor->setGlobalPose(pose);
    // The throw gave it speed, which would carry it away from this spot.
    resting->Actor->setLinearVelocity(NxVec3());
    resting->Actor->setAngularVelocity(NxVec3());
    // 2.5 s: long enough for the lone crate to fall asleep while the pile's front crate is still
    // moving, which gives the test one of each.
    for (int i = 0; i < 150; ++i)
        stepPlayBy(built->play, 1.0f / 60);
    ASSERT_TRUE(resting->Actor->isSleeping());
    PhysXNode* falling = built->crates.front();
    ASSERT_FALSE(falling->Actor->isSleeping());
    // Copies, not references, so they keep the materials as they were before the tint.
    const video::SMaterial restingOwn = resting->SceneNode->getMaterial(0);
    const video::SMaterial fallingOwn = falling->SceneNode->getMaterial(0);

    post(keyEvent(KEY_F2, true));
    post(keyEvent(KEY_F2, true)); // the keyboard's repeat
    ASSERT_TRUE(debugViewShown());
    // Begin and end are called by hand because the tint exists only between them; after a whole
    // frame it is already gone again.
    beginDebugView();
    EXPECT_TRUE(resting->SceneNode->getMaterial(0).Lighting) << "tinted while drawn";
    EXPECT_NE(resting->SceneNode->getMaterial(0), restingOwn);
    EXPECT_EQ(falling->SceneNode->getMaterial(0), fallingOwn) << "an awake crate is not";
    endDebugView();
    EXPECT_EQ(resting->SceneNode->getMaterial(0), restingOwn) << "its own material back";
    // What the view draws: the level's triangles and every crate's box, at least.
    const NxDebugRenderable& drawn = *physicsScene->getDebugRenderable();
    const NxU32 levelTriangles = built->level->getShapes()[0]->isTriangleMesh()
                                     ->getTriangleMesh().getNbTriangles();
    // Three lines a triangle and twelve edges a box; 301 is the pile's 300 crates and the thrown
    // one.
    EXPECT_GE(drawn.getNbLines(), 3 * levelTriangles + 12 * 301);
    runFrame();
    EXPECT_EQ(resting->SceneNode->getMaterial(0), restingOwn);

    post(keyEvent(KEY_F2, false));
    post(keyEvent(KEY_F2, true));
    EXPECT_FALSE(debugViewShown());
    // The lines are gone at the key press itself, with no step or frame in between.
    EXPECT_EQ(physicsScene->getDebugRenderable()->getNbLines(), 0u) << "nothing asked any more";
    beginDebugView();
    EXPECT_EQ(resting->SceneNode->getMaterial(0), restingOwn) << "off: nothing tinted";
    endDebugView();
}

TEST_F(ControlsTest, F12WithoutAPictureSaysSoAndWritesNothing)
{
    EXPECT_EQ(screenshotName(1), "cratefall-0001.png");
    EXPECT_EQ(screenshotName(42), "cratefall-0042.png");
    EXPECT_EQ(screenshotName(9999), "cratefall-9999.png");

    post(keyEvent(KEY_F12, true));
    // Capturing starts after the key press, so only what the frame itself says is compared.
    testing::internal::CaptureStderr();
    runFrame(); // the null driver gives no picture
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "cratefall: no screenshot: the video driver gives no picture\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "cratefall-0001.png"));
    // The key is still down, and the failed attempt has used up the request: a second frame
    // neither tries nor complains again.
    testing::internal::CaptureStderr();
    runFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "one frame per press";
}

} // namespace
