#include "app/Shell.h"

#include "app/Panel.h"
#include "app/Receiver.h"
#include "base/Device.h"
#include "physics/PhysicsWorld.h"
#include "world/Play.h"
#include "world/World.h"

#include <irrlicht.h>

#include <chrono>
#include <cstdio>

using namespace irr;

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
    const core::vector3df kCameraStart(0.0f, 600.0f, -500.0f);
    scene::ICameraSceneNode* camera = device->getSceneManager()->addCameraSceneNodeFPS(
        nullptr, kRotateSpeed, kMoveSpeed, -1, nullptr, 0, false, 0.0f);
    camera->setPosition(kCameraStart);
}

bool startUp()
{
    if (!openDevice()) {
        std::fprintf(stderr, "cratefall: cannot open a window: no display is available "
                             "(is DISPLAY set to a running X server?)\n");
        return false;
    }
    setUpView();
    buildWorld(SceneDescription());
    return true;
}

void runFrame()
{
    const video::SColor kClearColour(255, 100, 100, 140);
    video::IVideoDriver* driver = device->getVideoDriver();
    driver->beginScene(true, true, kClearColour);
    if (physicsScene) {
        const auto stepStart = std::chrono::steady_clock::now();
        // Paused, the frame still takes its step, and it simulates nothing.
        if (physicsPaused())
            holdPhysics();
        else
            stepPhysics();
        recordPhysicsStep(std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - stepStart)
                              .count());
    }
    device->getSceneManager()->drawAll();
    drawPanel();
    device->setWindowCaption(frameCaption(driver->getFPS()).c_str());
    driver->endScene();
}

void shutDown()
{
    tearDownWorld();
    device->drop();
}
