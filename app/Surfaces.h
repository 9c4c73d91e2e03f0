// What the picture shows when media are missing: a light for the surfaces drawn in their
// flat colours (world/SurfaceColours.h), the crates coloured (thrown ones too), and for the
// first seconds a line on screen naming the files that are missing or refused and the folder
// they were looked for in.
#pragma once

#include <irrString.h>
#include <irrTypes.h>

/// How long the missing-media line shows after start, in ms.
constexpr irr::u32 kMissingMediaMilliseconds = 10000;

/// Adds the scene's light: a soft ambient and one light from above at a slant. Only the
/// surfaces drawn in flat colours (and the debug view's tint) are lit; the textured ones
/// show their textures' own colours. Needs `device`.
void lightTheScene();

/// Once a frame: every crate whose texture is missing gets the crates' flat colour (a crate
/// thrown since the last frame too). Needs `device`.
void colourUntexturedCrates();

/// After the world is built: the line naming the media files that are missing or were
/// refused, and the working folder; empty when all are in place.
irr::core::stringw missingMediaText();

/// Draws missingMediaText (worked out once, at the first call) over the bottom-left corner
/// while within kMissingMediaMilliseconds of `startMs`. Needs `device`.
void drawMissingMedia(irr::u32 nowMs, irr::u32 startMs);
