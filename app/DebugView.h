// F2's debug view: every actor's collision shape as lines (the level's triangles, the
// crates' boxes, the floor plane's grid), the contact points with their normals, and the
// sleeping crates tinted, over the normal picture. Off, it changes nothing of the picture.
#pragma once

/// Shows the debug view when it is off, turns it off when it is shown.
void toggleDebugView();

/// Whether the debug view is shown.
bool debugViewShown();

/// Before the scene is drawn: tints the sleeping crates (only for this frame). Nothing while
/// the view is off. Needs `device`.
void beginDebugView();

/// After the scene is drawn: the shapes and contacts as lines over it, and the crates'
/// own colours back. Nothing while the view is off. Needs `device`.
void endDebugView();

/// Turns the view off, as at program start (for tests).
void resetDebugView();
