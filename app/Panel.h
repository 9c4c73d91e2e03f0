// The on-screen panel (F1): the keys, the frame rate, the physics step's time and the
// crates, in the engine's built-in font in the window's top-left corner. Hidden at start.
#pragma once

#include <irrString.h>

/// Shows the panel when it is hidden, hides it when it is shown.
void togglePanel();

/// Whether the panel is shown.
bool panelShown();

/// Records the physics step of the frame now ending, in milliseconds: the panel shows the
/// last one and their mean over the last whole second of frames.
void recordPhysicsStep(double milliseconds);

/// The panel's lines as they are drawn, one per line ('\n' between them).
irr::core::stringw panelText();

/// Draws the panel over the frame, between drawAll and endScene; nothing while hidden.
/// Needs `device`.
void drawPanel();

/// Hides the panel and forgets the recorded steps, as at program start (for tests).
void resetPanel();
