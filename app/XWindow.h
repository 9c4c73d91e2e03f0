// The program's dealings with the X server beyond the engine's: the pointer kept inside the
// window while the mouse is captured, and what happens when the window or the server goes.
#pragma once

/// Sets Xlib's error handlers for the device's window, once it is open. The window destroyed
/// from outside: one line on stderr, then the program ends with exit code 0 at once (the
/// engine would go on drawing into a window that is gone). The X server gone: one line, exit
/// code 1. Any other X error: one line for each kind, and the program goes on. Nothing
/// without an X window (the null driver).
void watchXWindow();

/// Confines the pointer to the device's window (`confine` true) or lets it go again. While
/// confined, the pointer cannot leave the window however fast the mouse moves, so looking
/// never stops at an edge. A confinement the server refuses now (the window not mapped yet)
/// is tried again at the next call; false until it holds. Nothing without an X window.
bool confinePointer(bool confine);
