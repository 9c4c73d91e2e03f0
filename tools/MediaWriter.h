// Writes the program's four media files into a folder.
#pragma once

#include <string>

namespace media {

/// Writes level.x, wall.bmp, ground.jpg and box.jpg into `folder` (created when missing),
/// byte for byte the same on every run. On failure returns false and says why in `error`.
bool writeMedia(const std::string& folder, std::string& error);

} // namespace media
