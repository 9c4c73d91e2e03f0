// The three procedural textures the program draws with.
#pragma once

#include "tools/Procedural.h"

namespace media {

/// A wooden crate face (planks, frame, diagonal brace, nails), drawn once per cube face.
RgbImage makeCrateTexture();

/// Concrete floor slabs with grout, stretched once over the whole 1600 x 1600 floor.
RgbImage makeGroundTexture();

/// Seamlessly repeating masonry, one repeat per 100 level units.
RgbImage makeWallTexture();

} // namespace media
