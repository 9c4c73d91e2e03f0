#include "app/Controls.h"

#include "app/DebugView.h"
#include "app/Panel.h"
#include "app/Program.h"
#include "app/Settings.h"
#include "app/Shell.h"
#include "app/XWindow.h"
#include "base/Device.h"
#include "world/CameraRay.h"
#include "world/Play.h"

#include <irrlicht.h>

#include <algorithm>

using namespace irr;

namespace {

// The program's play: what the keys and buttons act on.
PlayState& play() { return program().world.play; }

ControlState& controls() { return program().controls; }

constexpr u32 kHeldThrowIntervalMs = 1000 / kHeldThrowsPerSecond;


// Matches on the type id, which is what makes the static_cast valid. Null when the camera has no
// FPS animator.
scene::ISceneNodeAnimatorCameraFPS* fpsAnimator(scene::ICameraSceneNode* camera)
{
    const core::list<scene::ISceneNodeAnimator*>& animators = camera->getAnimators();
    for (auto it = animators.begin(); it != animators.end(); ++it)
        if ((*it)->getType() == scene::ESNAT_CAMERA_FPS)
            return static_cast<scene::ISceneNodeAnimatorCameraFPS*>(*it);
    return nullptr;
}

scene::ICameraSceneNode* activeCamera()
{
    return device ? device->getSceneManager()->getActiveCamera() : nullptr;
}

bool throwHeld() { return controls().keys[KEY_SPACE] || controls().buttons[0]; }

// A press of Space or the left button: one throw now, the next one a held interval later.
void throwPressed(u32 nowMs)
{
    throwCrate(play());
    // Counted from this press: at 1000 ms the next throw is due at 1125, even if another held
    // input had one due sooner.
    controls().nextHeldThrowMs = nowMs + kHeldThrowIntervalMs;
}

// The ray a grab follows: the view's axis while the mouse is captured (the crosshair), the
// ray under the pointer while it is free.
bool grabRay(NxVec3& eye, NxVec3& dir)
{
    if (controls().captured)
        return cameraRay(eye, dir);
    const core::position2di pointer = device->getCursorControl()->getPosition();
    return cameraRay(eye, dir, &pointer);
}

// Camera and pointer as the capture and the focus say.
void applySteering()
{
    scene::ICameraSceneNode* camera = activeCamera();
    const bool steer = cameraSteered();
    if (camera) {
        // Back under the mouse: the pointer starts from the centre, so the view does not
        // jump by wherever it was left.
        if (steer && controls().steeringKnown && !controls().steered)
            device->getCursorControl()->setPosition(0.5f, 0.5f);
        camera->setInputReceiverEnabled(steer);
    }
    if (device)
        device->getCursorControl()->setVisible(!controls().captured);
    // Kept inside the window while it steers: a fast move never leaves it and stops looking.
    confinePointer(steer);
    controls().steered = steer;
    controls().steeringKnown = true;
}

// While the settings panel shows: Page Up and Page Down choose, - and + change (the
// keypad's too). The camera's keys (the cursor keys) stay the camera's.
void settingsKey(EKEY_CODE key)
{
    if (!settingsShown())
        return;
    switch (key) {
    case KEY_PRIOR: selectSetting(-1); break;
    case KEY_NEXT: selectSetting(1); break;
    case KEY_MINUS:
    case KEY_SUBTRACT: changeSetting(-1); break;
    case KEY_PLUS:
    case KEY_ADD: changeSetting(1); break;
    default: break;
    }
}

void keyPressed(EKEY_CODE key, u32 nowMs)
{
    switch (key) {
    case KEY_SPACE: throwPressed(nowMs); break;
    case KEY_KEY_R: restartScene(); break;
    case KEY_KEY_P: togglePause(play()); break;
    case KEY_F1: togglePanel(); break;
    case KEY_F2: toggleDebugView(); break;
    case KEY_KEY_M: toggleMouseCapture(); break;
    case KEY_KEY_T: toggleSlowMotion(play()); break;
    case KEY_KEY_H: cameraHome(); break;
    case KEY_F12: controls().screenshotAsked = true; break;
    case KEY_F3: toggleSettings(); break;
    case KEY_KEY_1:
    case KEY_KEY_2:
    case KEY_KEY_3:
    case KEY_KEY_4:
    case KEY_KEY_5:
    case KEY_KEY_6:
    case KEY_KEY_7: buildScene(key - KEY_KEY_1); break;
    default: settingsKey(key); break;
    }
}

void mouseInput(const SEvent::SMouseInput& mouse, u32 nowMs)
{
    switch (mouse.Event) {
    case EMIE_LMOUSE_PRESSED_DOWN:
        if (!controls().buttons[0])
            throwPressed(nowMs);
        controls().buttons[0] = true;
        break;
    case EMIE_LMOUSE_LEFT_UP: controls().buttons[0] = false; break;
    case EMIE_RMOUSE_PRESSED_DOWN:
        if (!controls().buttons[1]) {
            NxVec3 eye, dir;
            if (grabRay(eye, dir))
                grabCrate(play(), eye, dir);
        }
        // Set even when no ray was found, so another try needs a release first.
        controls().buttons[1] = true;
        break;
    case EMIE_RMOUSE_LEFT_UP:
        controls().buttons[1] = false;
        releaseGrab(play());
        break;
    case EMIE_MMOUSE_PRESSED_DOWN: controls().buttons[2] = true; break;
    case EMIE_MMOUSE_LEFT_UP: controls().buttons[2] = false; break;
    case EMIE_MOUSE_WHEEL: moveGrabPoint(play(), mouse.Wheel * kGrabWheelStep); break;
    default: break;
    }
}

} // namespace

void controlInput(const SEvent& event, u32 nowMs)
{
    if (event.EventType == EET_MOUSE_INPUT_EVENT) {
        mouseInput(event.MouseInput, nowMs);
        return;
    }
    if (event.EventType != EET_KEY_INPUT_EVENT)
        return;
    const EKEY_CODE key = event.KeyInput.Key;
    if (key < 0 || key >= KEY_KEY_CODES_COUNT)
        return;
    if (!event.KeyInput.PressedDown) {
        controls().keys[key] = false;
        return;
    }
    // Read before it is overwritten: already true means this press is a repeat.
    const bool repeat = controls().keys[key];
    controls().keys[key] = true;
    // N steps on every press, the keyboard's repeat included: held, it walks on.
    if (key == KEY_KEY_N)
        stepOnce(play());
    else if (!repeat)
        keyPressed(key, nowMs);
}

void updateControls(u32 nowMs, bool windowFocused)
{
    if (!controls().started) {
        controls().started = true;
        controls().startMs = nowMs;
    }
    // Acts on changes only. The first call just records the focus, so a window that opens without
    // it does not count as having lost it.
    if (controls().focusKnown && controls().focused && !windowFocused) {
        releaseAllInput();
        controls().focusLost = true;
    } else if (controls().focusKnown && !controls().focused && windowFocused) {
        controls().focusLost = false;
    }
    controls().focusKnown = true;
    controls().focused = windowFocused;
    applySteering();

    // The unsigned difference read as signed survives a wrap of the millisecond counter. Due at
    // 1125, a frame at 1130 gives 5 and throws; one at 1120 gives -5 and waits.
    if (throwHeld() && static_cast<s32>(nowMs - controls().nextHeldThrowMs) >= 0) {
        throwCrate(play());
        // Stepping from the due time keeps the rate even: served at 1130, the throw due at 1125 is
        // followed by one at 1250. Served at 1300 instead, 1250 has passed already, so the next is
        // set to 1425.
        controls().nextHeldThrowMs += kHeldThrowIntervalMs;
        // A long frame owes no burst of throws.
        if (static_cast<s32>(nowMs - controls().nextHeldThrowMs) >= 0)
            controls().nextHeldThrowMs = nowMs + kHeldThrowIntervalMs;
    }
    NxVec3 eye, dir;
    if (grabbedCrate(play()) && grabRay(eye, dir))
        aimGrab(play(), eye, dir);

    if (scene::ICameraSceneNode* camera = activeCamera()) {
        const core::dimension2du screen = device->getVideoDriver()->getScreenSize();
        if (screen.Width > 0 && screen.Height > 0)
            camera->setAspectRatio(static_cast<f32>(screen.Width) / screen.Height);
    }
}

// The FPS animator keeps its own record of the movement keys, apart from the flags cleared here,
// so it is sent a release for each key it maps. Flags and grab come first because they need no
// camera.
void releaseAllInput()
{
    std::fill(std::begin(controls().keys), std::end(controls().keys), false);
    std::fill(std::begin(controls().buttons), std::end(controls().buttons), false);
    releaseGrab(play());
    scene::ICameraSceneNode* camera = activeCamera();
    scene::ISceneNodeAnimatorCameraFPS* animator = camera ? fpsAnimator(camera) : nullptr;
    if (!animator)
        return;
    // Straight to the animator: the camera passes nothing on while its input is off.
    const core::array<SKeyMap>& keyMap = animator->getKeyMap();
    for (u32 i = 0; i < keyMap.size(); ++i) {
        SEvent up;
        up.EventType = EET_KEY_INPUT_EVENT;
        up.KeyInput.Key = keyMap[i].KeyCode;
        up.KeyInput.PressedDown = false;
        up.KeyInput.Char = 0;
        up.KeyInput.Shift = false;
        up.KeyInput.Control = false;
        animator->OnEvent(up);
    }
}

bool keyHeld(EKEY_CODE key)
{
    return key >= 0 && key < KEY_KEY_CODES_COUNT && controls().keys[key];
}

bool buttonHeld(int button) { return button >= 0 && button < 3 && controls().buttons[button]; }

void toggleMouseCapture()
{
    controls().captured = !controls().captured;
    applySteering();
}

bool mouseCaptured() { return controls().captured; }

bool cameraSteered() { return controls().captured && !controls().focusLost; }

void cameraHome()
{
    scene::ICameraSceneNode* camera = activeCamera();
    if (!camera)
        return;
    camera->setPosition(kCameraStartPosition);
    camera->updateAbsolutePosition();
    // The camera animator takes its view from the target, each frame afresh.
    camera->setTarget(kCameraStartTarget);
}

bool hintShown(u32 nowMs)
{
    // Before the first frame startMs means nothing, hence the started test. The hint shows at 9999
    // ms after the start and is gone at 10000.
    return controls().started && !panelShown() && nowMs - controls().startMs < kHintMilliseconds;
}

u32 firstFrameMs() { return controls().startMs; }

bool takeScreenshotRequest()
{
    // Read and cleared together, so several F12 presses before the call give one picture.
    const bool asked = controls().screenshotAsked;
    controls().screenshotAsked = false;
    return asked;
}

