#include "app/Shell.h"

#include "app/Camera.h"
#include "app/Controls.h"
#include "app/DebugView.h"
#include "app/Panel.h"
#include "app/Program.h"
#include "app/Screenshot.h"
#include "app/Surfaces.h"
#include "app/XWindow.h"
#include "app/Receiver.h"
#include "base/Device.h"
#include "app/Settings.h"
#include "physics/PhysicsWorld.h"
#include "scenes/Scenes.h"
#include "world/Play.h"
#include "world/World.h"

#include <irrlicht.h>

#include <chrono>
#include <cstdio>

using namespace irr;

Program& program()
{
    static Program running;
    return running;
}

core::stringw frameCaption(int fps)
{
    core::stringw caption(L"Cratefall - FPS: ");
    caption += core::stringw(fps);
    return caption;
}

bool openDevice()
{
    SIrrlichtCreationParameters params;
    params.WindowSize = core::dimension2d<u32>(800, 600);
    params.Bits = 32;
    params.Fullscreen = false;
    params.Stencilbuffer = false;
    params.Vsync = false;
    params.AntiAlias = false;
    params.HighPrecisionFPU = false;
    params.EventReceiver = &receiver;
    params.WindowId = nullptr;
    // Engine warnings and errors (a missing media file) still show; its greeting does not.
    params.LoggingLevel = ELL_WARNING;

    // Direct3D 9 does not exist here; OpenGL is the hardware driver, the software
    // renderer the one that needs nothing but a window.
    for (video::E_DRIVER_TYPE driverType : {video::EDT_OPENGL, video::EDT_BURNINGSVIDEO}) {
        params.DriverType = driverType;
        device = createDeviceEx(params);
        if (device)
            return true;
    }
    return false;
}

void setUpView()
{
    device->setWindowCaption(L"Cratefall");

    // This engine counts the move speed in units per millisecond: 0.5 is 500 units a second.
    constexpr f32 kRotateSpeed = 100.0f;
    constexpr f32 kMoveSpeed = 0.5f;
    scene::ICameraSceneNode* camera = device->getSceneManager()->addCameraSceneNodeFPS(
        nullptr, kRotateSpeed, kMoveSpeed, -1, nullptr, 0, false, 0.0f);
    camera->setPosition(kCameraStartPosition);
    camera->setTarget(kCameraStartTarget);
    setUpCameraReach(camera);
    lightTheScene();
    // The picture follows the window's size (updateControls keeps the aspect ratio).
    device->setResizable(true);
    // The mouse starts captured: the camera turns with it and the crosshair shows.
    device->getCursorControl()->setVisible(false);
}

bool startUp()
{
    if (!openDevice()) {
        std::fprintf(stderr, "cratefall: cannot open a window: no display is available "
                             "(is DISPLAY set to a running X server?)\n");
        return false;
    }
    watchXWindow();
    setUpView();
    program().world = buildWorld(withSettings(sceneAt(0)));
    settingsBuilt();
    return true;
}

void buildScene(int index)
{
    Program& running = program();
    const bool paused = running.world.play.paused, slow = running.world.play.slow;
    dismantleWorld(running.world);
    running.scene = index >= 0 && index < kSceneCount ? index : 0;
    running.world = buildWorld(withSettings(sceneAt(running.scene)));
    settingsBuilt();
    PlayState& play = running.world.play;
    play.scene.crateHalfExtent = settingValue(kSettingThrowSize);
    play.throwSpeed = settingValue(kSettingThrowSpeed);
    play.paused = paused;
    play.slow = slow;
}

void restartScene()
{
    bool changed = false;
    for (int s = 0; s < kSettingCount; ++s)
        changed = changed || settingPending(static_cast<Setting>(s));
    if (changed)
        buildScene(program().scene);
    else
        restartPile(program().world.play);
}

void runFrame()
{
    video::IVideoDriver* driver = device->getVideoDriver();
    const u32 now = device->getTimer()->getRealTime();
    updateControls(now, device->isWindowFocused());
    driver->beginScene(true, true, kSkyColour);
    if (physicsScene) {
        const auto stepStart = std::chrono::steady_clock::now();
        // Paused, the frame still takes its step, and it simulates nothing.
        stepPlay(program().world.play);
        recordPhysicsStep(std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - stepStart)
                              .count());
    }
    colourUntexturedCrates();
    beginDebugView();
    device->getSceneManager()->drawAll();
    endDebugView();
    if (mouseCaptured())
        drawCrosshair();
    if (hintShown(now))
        drawHint();
    // One panel at a time in the corner: the settings cover the keys while shown.
    if (settingsShown())
        drawSettings();
    else
        drawPanel();
    drawBadge();
    drawMissingMedia(now, firstFrameMs());
    device->setWindowCaption(frameCaption(driver->getFPS()).c_str());
    // Before the frame is shown, while it is whole in the back buffer.
    if (takeScreenshotRequest())
        saveScreenshot();
    driver->endScene();
}

void shutDown()
{
    tearDownWorld();
    device->drop();
}
