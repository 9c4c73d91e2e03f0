// The program's spine: the window and camera, the world's start-up, one frame, shutdown.
#pragma once

#include <SColor.h>
#include <irrString.h>
#include <vector3d.h>

/// Where the camera starts, and the point it starts looking at (the engine's default target,
/// which the camera animator turns into a view 45 degrees down toward +z).
const irr::core::vector3df kCameraStartPosition(0.0f, 600.0f, -500.0f);
const irr::core::vector3df kCameraStartTarget(0.0f, 0.0f, 100.0f);

/// The colour each frame is cleared to, and the fog's: the ground fades into it.
const irr::video::SColor kSkyColour(255, 100, 100, 140);

/// The caption of a frame: "Cratefall - FPS: " and the decimal frame rate.
irr::core::stringw frameCaption(int fps);

/// Creates `device`: an 800x600 OpenGL window, else the software renderer. False when no
/// window can be had at all; `device` then stays null.
bool openDevice();

/// Titles the window, lets it be resized, hides the pointer and adds the first-person camera
/// at its start position, looking at its start target. Needs `device`.
void setUpView();

/// The whole start-up: device, view, then buildWorld with the program's scene; false (with
/// one line on stderr) when there is no window.
bool startUp();

/// Replaces the world with scene `index` (0 to 6, see scenes/; the pile for another), built
/// with the settings as chosen now (F3): its physics, level, floor and boxes afresh, the
/// thrown crates gone; the pause and slow motion stay as they were. Needs `device`.
void buildScene(int index);

/// R: the current scene from its start. With the settings as the world was built, every box
/// goes back to its start pose and the thrown crates leave (restartPile); with a setting
/// changed since, the scene is built again with it (buildScene).
void restartScene();

/// One pass of the frame loop: the controls' frame (focus, held throws, the grab's aim, the
/// aspect ratio), clear, the play step if there is a physics world (nothing simulated while
/// paused, a quarter of the time in slow motion), draw the scene, the crosshair, the hint
/// and the panel, caption, the screenshot that F12 asked for, and the frame shown.
void runFrame();

/// Shuts the physics world down and drops the device, which closes the window.
void shutDown();
