// The on-screen panel (F1): the keys, the frame rate, the physics step's time and the
// crates, in the engine's built-in font at twice its size (capitals 12 pixels tall) in the
// window's top-left corner. Hidden at start. Beside it: the "F1: keys" hint and the
// crosshair.
#pragma once

#include "nx/NxPhysics.h"

#include <irrString.h>
#include <position2d.h>

#include <chrono>

/// What the panel shows and gathers: whether it is shown, and the physics steps' times. The
/// program keeps it in its Program.
struct PanelState {
    using Clock = std::chrono::steady_clock;
    bool shown = false;
    double lastStepMs = 0;
    // The mean of the last whole second of frames, and the second being gathered; the
    // running one stands in until a second has passed.
    double meanStepMs = 0;
    bool haveMean = false;
    double windowSumMs = 0;
    long windowFrames = 0;
    Clock::time_point windowStart = Clock::now();
    // The scene's step by stage: the last frame's, and the mean over the same seconds.
    NxStepProfile lastStages;
    double meanStageMs[NX_STAGE_COUNT] = {};
    double windowStageSumMs[NX_STAGE_COUNT] = {};
    // The missing-media line, worked out at its first frame.
    irr::core::stringw missingMedia;
    bool missingMediaKnown = false;
};

/// Shows the panel when it is hidden, hides it when it is shown.
void togglePanel();

/// Whether the panel is shown.
bool panelShown();

/// Records the physics step of the frame now ending, in milliseconds, with the scene's
/// profile of it by stage (when there is a scene): the panel shows the last one and their
/// mean over the last whole second of frames.
void recordPhysicsStep(double milliseconds);

/// The step's time by stage, as the F1 and F3 panels show it: a heading, then two stages a
/// line, each the last frame's and the mean over the last second, in ms.
irr::core::stringw stageLines();

/// The panel's lines as they are drawn, one per line ('\n' between them).
irr::core::stringw panelText();

/// Draws the panel over the frame, between drawAll and endScene; nothing while hidden.
/// Needs `device`.
void drawPanel();

/// Draws `text` ('\n' between lines) in the panel's font on a dark backing whose top-left
/// corner is `corner`. Needs `device`.
void drawBackedText(const irr::core::stringw& text, irr::core::position2di corner);

/// Draws "F1: keys" in the bottom-left corner, in the panel's font. Needs `device`.
void drawHint();

/// The corner badge's text: "paused", "\u00d7 1/4" (slow motion) or both; empty in real time.
irr::core::stringw badgeText();

/// Draws badgeText in the top-right corner, panel shown or not; nothing in real time.
/// Needs `device`.
void drawBadge();

/// Draws `text` ('\n' between lines) on a dark backing over the bottom-left corner, above
/// the hint's place, in the panel's font. Needs `device`.
void drawNotice(const irr::core::stringw& text);

/// Draws a small crosshair at the centre of the screen. Needs `device`.
void drawCrosshair();

