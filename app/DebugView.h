// F2's debug view: every actor's collision shape as lines (the level's triangles, the
// crates' boxes, the floor plane's grid), the contact points with their normals, and the
// sleeping crates tinted, over the normal picture. Off, it changes nothing of the picture.
#pragma once

#include <S3DVertex.h>
#include <SMaterial.h>
#include <irrTypes.h>

#include <vector>

namespace irr::scene {
class ISceneNode;
}

/// A crate node tinted for one frame, and its own material to give back.
struct DebugViewTint {
    irr::scene::ISceneNode* node;
    irr::video::SMaterial material;
};

/// Whether the debug view is shown, and its buffers for one frame. The program keeps it in
/// its Program.
struct DebugViewState {
    bool shown = false;
    std::vector<DebugViewTint> tinted; ///< the crates tinted this frame, with their materials
    std::vector<irr::video::S3DVertex> vertices;
    std::vector<irr::u32> indices;
};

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
