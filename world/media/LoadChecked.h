// The engine's way to the media files, the last step of the media pipeline (read the file:
// ReadFiles; check its bytes: GateImages, GateMeshes; load what passed: here). The engine loads
// the very bytes that were checked, from memory, so nothing can change between the check and
// the load. A refused file is treated as a missing one.
#pragma once

#include <string>

namespace irr {
namespace scene {
class IAnimatedMesh;
}
namespace video {
class ITexture;
}
} // namespace irr

/// The texture of image file `name` in the working directory: the one the video driver has
/// already loaded from that file, else the file's checked bytes loaded now. Null when the
/// file is missing, refused or not loadable; a file once refused or failed is not read again
/// while it is unchanged. Needs `device`.
irr::video::ITexture* loadCheckedTexture(const char* name);

/// The mesh of ".x" file `name` in the working directory, loaded from its checked bytes (or
/// the one the scene manager already holds). Null when missing, refused or not loadable.
/// Needs `device`.
irr::scene::IAnimatedMesh* loadCheckedMesh(const char* name);

/// Writes "cratefall: NAME: TEXT" to the engine's log, which the program puts on standard
/// error, each distinct line once. Needs `device`; without one the line goes to stderr.
void reportFileProblem(const char* name, const std::string& text);
