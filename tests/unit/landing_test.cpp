// A crate that lands flat stays flat and where it landed, on a cooked mesh as on the plane,
// from any height: the first contact meets the whole face and the fast ones are stopped
// before they sink in. And what a person sees when playing with the pile: nothing sleeps in
// the air, on a slope or on an edge, no fast crate crosses or ends inside a wall of the
// floor's own mesh, and impacts happen where the surfaces meet.
#include "support/FlatLanding.h"
#include "support/PlayProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(FlatLanding, StaysFlatAndInPlaceOnACookedMeshAsOnThePlane)
{
    constexpr float kMostTiltDegrees = 5;
    constexpr float kMostDrift = 5;
    // The crate's centre rests at its half extent, 20; a landing may dip it by two units.
    constexpr float kLowestCentre = 18;
    // On the mesh, at most twice the plane's sideways speed; twice a standstill is still a
    // standstill, so speeds below this count as equal (a twentieth of a crate a second).
    constexpr float kStandstill = 2.5f;
    struct Row {
        LandingSurface surface;
        float height;
    };
    const Row rows[] = {
        {LandingSurface::Plane, 100},      {LandingSurface::CookedSlab, 100},
        {LandingSurface::Plane, 1000},     {LandingSurface::CookedSlab, 1000},
        {LandingSurface::Plane, 3000},     {LandingSurface::CookedSlab, 3000},
    };
    LandingOutcome plane;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(landingSurfaceName(row.surface)) + " from " +
                     std::to_string(static_cast<int>(row.height)));
        const LandingOutcome landing = dropFlatCrate(row.surface, row.height);
        EXPECT_LE(landing.largestTiltDegrees, kMostTiltDegrees);
        EXPECT_LE(landing.distanceFromSpot, kMostDrift);
        EXPECT_GE(landing.lowestCentreY, kLowestCentre);
        EXPECT_TRUE(landing.asleep);
        if (row.surface == LandingSurface::Plane)
            plane = landing;
        else
            EXPECT_LE(landing.largestSidewaysSpeed,
                      std::max(2 * plane.largestSidewaysSpeed, kStandstill));
    }
}

TEST(FlatLanding, FirstBounceRisesNoHigherThanTheRestitutionAllows)
{
    // A bounce of e times the impact speed rises e^2 h; the margin is for the step's clock.
    constexpr float kMargin = 1.3f;
    constexpr float kHeight = 1000;
    const SceneDescription scene;
    for (LandingSurface surface : {LandingSurface::Plane, LandingSurface::CookedSlab}) {
        SCOPED_TRACE(landingSurfaceName(surface));
        const LandingOutcome landing = dropFlatCrate(surface, kHeight, 8);
        EXPECT_LE(landing.firstBounceHeight,
                  kMargin * scene.restitution * scene.restitution * kHeight);
    }
}

TEST(PlayPhysics, ACrateWhoseSupportIsKnockedOutFallsToTheFloor)
{
    constexpr float kWithinSeconds = 1;
    for (KnockOut how : {KnockOut::Push300, KnockOut::Push1000, KnockOut::ThrownCrate,
                         KnockOut::Released, KnockOut::MovedAway}) {
        SCOPED_TRACE(knockOutName(how));
        const FallOutcome fall = knockOutSupport(how);
        EXPECT_FALSE(fall.sleptInAir);
        EXPECT_GE(fall.secondsToFloor, 0);
        EXPECT_LE(fall.secondsToFloor, kWithinSeconds);
    }
}

TEST(PlayPhysics, ACrateSlidesDownASlopeSteeperThanItsFriction)
{
    // Friction 0.3 holds a crate below 16.7 degrees; above it slides ever faster.
    constexpr float kTolerance = 0.15f;
    for (float degrees : {17.0f, 19.0f, 21.0f}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        const SlideOutcome slide = slideOnSlope(degrees);
        EXPECT_NEAR(slide.acceleration, slide.expected, kTolerance * slide.expected);
    }
}

TEST(PlayPhysics, ACrateLetGoOnItsEdgeTipsOverAndLiesFlat)
{
    constexpr float kFlatDegrees = 2;
    for (float degrees : {43.0f, 44.5f}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        EXPECT_LE(tiltAfterEdgeRelease(degrees), kFlatDegrees);
    }
}

TEST(PlayPhysics, AFastCrateNeitherCrossesNorEndsInsideAWallOfTheFloorsMesh)
{
    constexpr int kPhases = 8;
    for (WallKind wall : {WallKind::Thin, WallKind::Block})
        for (Approach approach : {Approach::Flat, Approach::Tumbling, Approach::CornerFirst})
            for (float speed : {1500.0f, 3000.0f, 6000.0f})
                for (int k = 0; k < kPhases; ++k) {
                    SCOPED_TRACE("wall " + std::to_string(static_cast<int>(wall)) +
                                 ", approach " + std::to_string(static_cast<int>(approach)) +
                                 ", " + std::to_string(static_cast<int>(speed)) +
                                 " units/s, phase " + std::to_string(k));
                    const SweepOutcome sweep =
                        sweepIntoWall(wall, approach, speed, static_cast<float>(k) / kPhases);
                    EXPECT_FALSE(sweep.passed);
                    EXPECT_FALSE(sweep.endedInside);
                }
}

TEST(PlayPhysics, AFastCrateMeetsWhatItHitsBeforeTurningBackOrMovingIt)
{
    constexpr float kFrame = 1.0f / 60;
    for (ImpactTarget target : {ImpactTarget::Plane, ImpactTarget::RestingCrate})
        for (float speed : {1500.0f, 6000.0f}) {
            SCOPED_TRACE((target == ImpactTarget::Plane ? "plane at " : "crate at ") +
                         std::to_string(static_cast<int>(speed)));
            // A quarter of one sub-step's travel.
            EXPECT_LE(largestImpactGap(target, speed), speed * kFrame / 4);
        }
}
