// One flat crate dropped from rest onto the ground plane or onto a cooked slab, off the
// slab's centre: how far it slides, tilts and drifts. The landing test holds the SDK to its
// goals with it and the benchmark prints the same figures.
#pragma once

#include "base/SceneDescription.h"

/// What the crate lands on; either way the surface's top is y = 0.
enum class LandingSurface { Plane, CookedSlab };

/// How one landing went.
struct LandingOutcome {
    float largestSidewaysSpeed = 0; ///< horizontal speed of the centre, units/s, over the run
    float largestTiltDegrees = 0;   ///< angle of the crate's up axis from the vertical
    float distanceFromSpot = 0;     ///< horizontal distance from the drop spot at the end
    float lowestCentreY = 0;        ///< lowest height of the centre over the run
    bool asleep = false;            ///< whether the crate sleeps at the end
    float firstBounceHeight = 0;    ///< how high the bottom rises after the first impact
};

/// The drop spot, off the slab's centre and off its triangles' shared diagonal.
constexpr float kLandingSpotX = 100;
constexpr float kLandingSpotZ = 37;

/// Drops one axis-aligned crate of `scene`'s size, density and damping from rest, its bottom
/// `height` units above the surface, at the drop spot, in a scene with `scene`'s gravity and
/// material (stepping on the calling thread), and follows it for `seconds` of 1/60 s frames.
LandingOutcome dropFlatCrate(LandingSurface surface, float height, float seconds = 20,
                             const SceneDescription& scene = SceneDescription());

/// "plane" or "slab".
const char* landingSurfaceName(LandingSurface surface);

/// How a heavy crate set on two light ones went.
struct HeavyOnLightOutcome {
    bool onTop = false;       ///< the heavy crate still rests on the two at the end
    float deepestOverlap = 0; ///< most the heavy crate's bottom sank into the top light one
    bool asleep = false;      ///< all three sleep at the end
};

/// A column of two crates of `scene`'s size, density, damping and iterations on the
/// surface, face on face, with a crate `ratio` times as dense on top, all at rest and at the
/// drop spot; followed for `seconds` of 1/60 s frames.
HeavyOnLightOutcome stackHeavyOnLight(LandingSurface surface, float ratio, float seconds = 20,
                                      const SceneDescription& scene = SceneDescription());
