// What a person at the controls holds and switches: the keys and buttons held (tracked from
// the events the program sees), toggles that act once per press, held throws at a bounded
// rate, the grab on the right button, the mouse captured or free, the camera's way home,
// and the release of everything when the window loses the focus. The receiver hands every
// input event here; the shell calls updateControls once a frame. Tests call both directly.
#pragma once

#include <IEventReceiver.h>
#include <irrTypes.h>

/// Throws a held Space or left button makes at most, per second (the first on the press).
constexpr int kHeldThrowsPerSecond = 8;
/// How far one notch of the mouse wheel moves the grab point, in scene units.
constexpr float kGrabWheelStep = 50;
/// How long the "F1: keys" hint shows after start while the panel is hidden, in ms.
constexpr irr::u32 kHintMilliseconds = 10000;

/// What the controls hold and switch between events and frames. The program keeps it in its
/// Program.
struct ControlState {
    bool keys[irr::KEY_KEY_CODES_COUNT] = {};
    bool buttons[3] = {};
    bool captured = true;
    // The window had the focus and lost it; cleared when the focus comes back.
    bool focusLost = false;
    bool focusKnown = false;
    bool focused = false;
    // Whether the camera was steered at the last frame, to centre the pointer on a change.
    bool steered = true;
    bool steeringKnown = false;
    irr::u32 nextHeldThrowMs = 0;
    bool started = false;
    irr::u32 startMs = 0;
    bool screenshotAsked = false;
};

/// Acts on one input event at the device timer's real time `nowMs`: a press of a key
/// already held is the keyboard's repeat, which the toggles (P, F1, F2, F3, M, T, R, F12,
/// 1 to 7, and the settings' keys) and the throw ignore. Space or the left button throws
/// and keeps throwing while held; the right button grabs, its release lets go; the wheel
/// moves the grab point; H takes the camera home; N steps once while paused; 1 to 7 build
/// a scene, R restarts it (restartScene); F3 shows the settings, whose Page Up, Page Down,
/// - and + act while it is shown. Escape is the receiver's.
void controlInput(const irr::SEvent& event, irr::u32 nowMs);

/// Once a frame, before the step: with `windowFocused` false after true, releases every
/// key and button (releaseAllInput) and stops the camera until the focus is back; repeats a
/// held throw when it is due; aims the grab along the camera's view (or the free pointer's
/// ray); keeps the camera's aspect ratio to the screen's. Needs `device`.
void updateControls(irr::u32 nowMs, bool windowFocused);

/// Every key and button counts as up again, for play (no throwing, no grab) and for the
/// camera (its movement keys are released), as if each had been let go.
void releaseAllInput();

/// Whether the key is held, as the events seen so far say.
bool keyHeld(irr::EKEY_CODE key);

/// Whether the left (0), right (1) or middle (2) button is held.
bool buttonHeld(int button);

/// Frees the mouse (pointer shown, the camera stops turning and moving) or captures it
/// again (pointer hidden and centred, the crosshair shown).
void toggleMouseCapture();

/// Whether the mouse is captured (the start state).
bool mouseCaptured();

/// Whether the camera follows the mouse and keys now: captured, and the window has not lost
/// the focus.
bool cameraSteered();

/// The camera back at its start position (0, 600, -500), looking where it started.
void cameraHome();

/// Whether the hint "F1: keys" shows at `nowMs`: within kHintMilliseconds of the first
/// frame, while the panel is hidden.
bool hintShown(irr::u32 nowMs);

/// The device timer's real time at the first frame (0 before it).
irr::u32 firstFrameMs();

/// Whether F12 asked for a screenshot that the frame has not taken yet; takes the request.
bool takeScreenshotRequest();

