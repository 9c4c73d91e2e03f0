// The program's spine: the window and camera, the world's start-up, one frame, shutdown.
#pragma once

#include <irrString.h>

/// The caption of a frame: "Cratefall - FPS: " and the decimal frame rate.
irr::core::stringw frameCaption(int fps);

/// Creates `device`: an 800x600 OpenGL window, else the software renderer. False when no
/// window can be had at all; `device` then stays null.
bool openDevice();

/// Titles the window and adds the first-person camera at its start position. Needs `device`.
void setUpView();

/// The whole start-up: device, view, then buildWorld with the program's scene; false (with
/// one line on stderr) when there is no window.
bool startUp();

/// One pass of the frame loop: clear, step the physics world if any (a step that simulates
/// nothing while paused), draw the scene and the panel, caption.
void runFrame();

/// Shuts the physics world down and drops the device, which closes the window.
void shutDown();
