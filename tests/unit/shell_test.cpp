#include "base/Device.h"
#include "app/Receiver.h"
#include "app/Shell.h"
#include "physics/PhysicsWorld.h"
#include "support/Events.h"
#include "support/NullDevice.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

using namespace irr;

namespace {

// The program's receiver and shell on a real device with the null driver, no window.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = device;
        device = createNullDevice(ELL_WARNING, &receiver);
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls this even when the assertion in SetUp failed, so the device may be null
        // here.
        if (device)
            device->drop();
        device = previous_;
    }

private:
    IrrlichtDevice* previous_ = nullptr;
};

TEST_F(ShellTest, EscapePressedOrReleasedClosesTheDevice)
{
    for (bool pressed : {true, false}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        // Escape ends a device for good, so each pass needs a new one. TearDown comes first: it
        // restores the old pointer, which SetUp then saves again.
        TearDown();
        SetUp();
        ASSERT_TRUE(device->run());
        // False means the key is not consumed, even though it closes the device; the closing shows
        // only in the next run().
        EXPECT_FALSE(receiver.OnEvent(keyEvent(KEY_ESCAPE, pressed)));
        EXPECT_FALSE(device->run());
    }
}

TEST_F(ShellTest, OtherKeysAndTheMouseLeaveTheDeviceRunning)
{
    const SEvent events[] = {
        keyEvent(KEY_KEY_A, true),
        keyEvent(KEY_UP, true),
        keyEvent(KEY_UP, false),
        keyEvent(KEY_RETURN, true),
        mouseEvent(EMIE_MOUSE_MOVED),
        mouseEvent(EMIE_LMOUSE_PRESSED_DOWN),
        mouseEvent(EMIE_MOUSE_WHEEL),
    };
    for (const SEvent& event : events) {
        EXPECT_FALSE(receiver.OnEvent(event));
        EXPECT_TRUE(device->run());
    }
}

TEST_F(ShellTest, TheEngineLogGoesToStderrEachLineOnceAndNothingToStdout)
{
    // As every crate's failed texture request would log it: many times the same line. The
    // engine's own lines stay off standard error: the program says what it needs to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i)
        device->getLogger()->log("cratefall: shell test: a repeated line", ELL_WARNING);
    device->getLogger()->log("PNG fatal error", "Write Error", ELL_ERROR);
    device->getLogger()->log("cratefall: shell test: another line", ELL_ERROR);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stderrText,
              "cratefall: shell test: a repeated line\ncratefall: shell test: another line\n");

    SEvent log;
    log.EventType = EET_LOG_TEXT_EVENT;
    log.LogEvent.Text = "shell test: taken";
    log.LogEvent.Level = ELL_WARNING;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(receiver.OnEvent(log)) << "a log line is taken, so the engine prints nothing";
    testing::internal::GetCapturedStderr();
}

TEST_F(ShellTest, TheCameraStartsWhereAndAsFastAsTheDemoWants)
{
    setUpView();
    scene::ICameraSceneNode* camera = device->getSceneManager()->getActiveCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getPosition(), core::vector3df(0.0f, 600.0f, -500.0f));

    // The engine's first-person animator, then the one that keeps the eye in reach.
    ASSERT_EQ(camera->getAnimators().size(), 2u);
    scene::ISceneNodeAnimator* animator = *camera->getAnimators().begin();
    ASSERT_EQ(animator->getType(), scene::ESNAT_CAMERA_FPS);
    auto* fps = static_cast<scene::ISceneNodeAnimatorCameraFPS*>(animator);
    // This engine counts units per millisecond: 0.5 is 500 units a second.
    EXPECT_FLOAT_EQ(fps->getMoveSpeed(), 0.5f);
    EXPECT_FLOAT_EQ(fps->getRotateSpeed(), 100.0f);
}

TEST_F(ShellTest, FramesRunWithAnEmptyWorld)
{
    ASSERT_EQ(physicsScene, nullptr);
    setUpView();
    // If run() fails early the loop ends, and the check below fails too, since a closed device
    // keeps returning false.
    for (int frame = 0; frame < 3 && device->run(); ++frame)
        runFrame();
    EXPECT_TRUE(device->run());
}

TEST(FrameCaption, IsThePrefixAndTheDecimalFrameRate)
{
    const struct {
        int fps;
        const wchar_t* caption;
    } cases[] = {
        {60, L"Cratefall - FPS: 60"},
        {0, L"Cratefall - FPS: 0"},
        {1234, L"Cratefall - FPS: 1234"},
        {-1, L"Cratefall - FPS: -1"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(frameCaption(c.fps).c_str(), c.caption) << "fps " << c.fps;
}

} // namespace
