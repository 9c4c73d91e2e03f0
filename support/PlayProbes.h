// What a person playing with the pile sees, as figures: a crate whose support is knocked out,
// a crate let go on a slope or on its edge, a fast crate sliding into a wall of the floor's own
// mesh, and how close a fast crate gets before it turns back. The landing test holds the SDK
// to its goals with them and the benchmark prints the same figures.
#pragma once

#include "base/SceneDescription.h"
#include "support/FlatLanding.h"

/// How the crate under another is knocked out from under it: pushed at 300 or 1000 units/s,
/// hit by a crate thrown at 1500, released, or moved away by setGlobalPose.
enum class KnockOut { Push300, Push1000, ThrownCrate, Released, MovedAway };

/// "pushed at 300" and so on.
const char* knockOutName(KnockOut how);

/// After the knock-out: when the crate on top reached the floor (seconds after the knock,
/// negative when it never did within 3 s), and whether it ever slept above the floor after
/// the knock.
struct FallOutcome {
    float secondsToFloor = -1;
    bool sleptInAir = false;
};

/// Two crates stacked on the plane, asleep; then the lower one is knocked out.
FallOutcome knockOutSupport(KnockOut how, const SceneDescription& scene = SceneDescription());

/// A crate let go flat on a slope of `degrees`, touching it or `gap` units above it: on the
/// plane tilted by that angle, or on a level cooked slab under gravity tilted by it. Its
/// acceleration down the slope from the first second to the fifth, and the acceleration the
/// friction allows, in units/s^2.
struct SlideOutcome {
    float acceleration = 0;
    float expected = 0;
};
SlideOutcome slideOnSlope(float degrees, LandingSurface surface = LandingSurface::Plane,
                          float gap = 0, const SceneDescription& scene = SceneDescription());

/// A crate let go on its edge on the plane or a cooked slab, its faces `degrees` from the
/// floor, its lowest edge touching or `gap` units above: after 10 s, the angle of its face
/// closest to flat, in degrees.
float tiltAfterEdgeRelease(float degrees, LandingSurface surface = LandingSurface::Plane,
                           float gap = 0, const SceneDescription& scene = SceneDescription());

/// What a fast crate sliding on a cooked floor meets: a thin wall or a thick block, both part
/// of the floor's own mesh.
enum class WallKind { Thin, Block };
/// How the crate moves: flat on its face, spinning as it slides, or a corner first.
enum class Approach { Flat, Tumbling, CornerFirst };

/// One sweep at `speed`, starting `phase` (0 to 1) of a sub-step's travel further back.
struct SweepOutcome {
    bool passed = false;    ///< the crate's centre got beyond the wall's far side
    bool endedInside = false; ///< at the end the crate sinks into the solid by over 5 units
};
SweepOutcome sweepIntoWall(WallKind wall, Approach approach, float speed, float phase);

/// How far a crate sliding flat at `speed` over a cooked floor slab, across the inner edge
/// of its top face's two triangles, rises off it (its lowest corner above the floor, the
/// largest over the slide), in scene units.
float largestHopOverSlab(float speed);

/// What a fast crate hits head on: the plane (thrown down onto it) or a crate at rest on the
/// plane (thrown at it sideways).
enum class ImpactTarget { Plane, RestingCrate };
/// The gap between the fast crate and what it hits at the frame where that impact turns it
/// back or sets the target moving, in scene units; the largest over eight sub-step phases.
float largestImpactGap(ImpactTarget target, float speed);

/// A tower of crates stacked face on face, from rest, followed for a while.
struct TowerOutcome {
    float topY = 0;          ///< the top crate's centre at the end
    float largestSway = 0;   ///< how far any crate's centre got from the tower's axis
    float largestTilt = 0;   ///< degrees, of any crate's up axis from the vertical
    bool asleep = false;     ///< every crate sleeps at the end
};
/// The tower scene's recipe (towerScene) with `levels` of the scene's crates, at the origin,
/// on the plane or on a cooked slab, followed for `seconds` of 1/60 s frames: a pile's solver
/// must hold a column up, and its crates must sleep, not let it sink, buckle or creep apart.
TowerOutcome standTower(int levels, float seconds, const SceneDescription& scene = SceneDescription(),
                        LandingSurface surface = LandingSurface::Plane);
