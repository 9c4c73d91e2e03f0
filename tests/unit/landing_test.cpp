// A crate that lands flat stays flat and where it landed, on a cooked mesh as on the plane,
// from any height: the first contact meets the whole face and the fast ones are stopped
// before they sink in. And what a person sees when playing with the pile: nothing sleeps in
// the air, on a slope or on an edge, no fast crate crosses or ends inside a wall of the
// floor's own mesh, and impacts happen where the surfaces meet.
#include "support/FlatLanding.h"
#include "support/HeadlessWorld.h"
#include "support/PlayProbes.h"
#include "app/Shell.h"
#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Throw.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Let go touching, or from a little height so that it lands with some speed first.
struct Release {
    LandingSurface surface;
    float degrees;
    float gap;
};

std::string releaseName(const Release& release)
{
    return std::string(landingSurfaceName(release.surface)) + " at " +
           std::to_string(release.degrees) + " degrees, from " + std::to_string(release.gap);
}

TEST(PlayPhysics, ACrateSlidesDownASlopeSteeperThanItsFriction)
{
    // Friction 0.3 holds a crate below 16.7 degrees; above it slides ever faster.
    constexpr float kTolerance = 0.15f;
    const Release rows[] = {
        {LandingSurface::Plane, 17, 0},        {LandingSurface::Plane, 19, 0},
        {LandingSurface::Plane, 21, 0},        {LandingSurface::Plane, 17, 0.5f},
        {LandingSurface::Plane, 18, 20},       {LandingSurface::CookedSlab, 17, 0.5f},
    };
    for (const Release& row : rows) {
        SCOPED_TRACE(releaseName(row));
        const SlideOutcome slide = slideOnSlope(row.degrees, row.surface, row.gap);
        EXPECT_NEAR(slide.acceleration, slide.expected, kTolerance * slide.expected);
    }
}

TEST(PlayPhysics, OnTheCookedSlabACrateSlidesAsOnThePlane)
{
    // The slab's two triangles meet on a diagonal through the start, so every slide here
    // crosses that inner edge; it must not brake.
    constexpr float kTolerance = 0.05f;
    for (float degrees : {17.0f, 19.0f, 21.0f, 22.0f, 25.0f, 28.0f, 30.0f})
        for (float gap : {0.0f, 0.5f}) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, from " + std::to_string(gap));
            const SlideOutcome plane = slideOnSlope(degrees, LandingSurface::Plane, gap);
            const SlideOutcome slab = slideOnSlope(degrees, LandingSurface::CookedSlab, gap);
            EXPECT_NEAR(slab.acceleration, plane.acceleration, kTolerance * plane.acceleration);
            EXPECT_NEAR(slab.acceleration, slab.expected, kTolerance * slab.expected);
        }
}

TEST(PlayPhysics, ACrateLetGoOnItsEdgeOnTheCookedSlabNeverStaysTilted)
{
    // Six angles a degree or more off the balance at 45, each under ten gravities nudged by
    // k * 1e-6: within a tenth of a degree of the balance a crate stands for a while on the
    // plane too.
    constexpr float kFlatDegrees = 2;
    for (float degrees : {43.0f, 43.5f, 44.0f, 46.0f, 46.5f, 47.0f})
        for (int k = 0; k < 10; ++k) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, nudge " + std::to_string(k));
            SceneDescription scene;
            scene.gravity = scene.gravity * (1 + static_cast<float>(k) * 1e-6f);
            EXPECT_LE(tiltAfterEdgeRelease(degrees, LandingSurface::CookedSlab, 0, scene),
                      kFlatDegrees);
        }
}

TEST(PlayPhysics, ACrateLetGoOnItsEdgeTipsOverAndLiesFlat)
{
    constexpr float kFlatDegrees = 2;
    const Release rows[] = {
        {LandingSurface::Plane, 43, 0},
        {LandingSurface::Plane, 44.5f, 0},
        {LandingSurface::Plane, 44.5f, 0.05f},
    };
    for (const Release& row : rows) {
        SCOPED_TRACE(releaseName(row));
        EXPECT_LE(tiltAfterEdgeRelease(row.degrees, row.surface, row.gap), kFlatDegrees);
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

TEST(PlayPhysics, AFastCrateSlidingOverTheCookedSlabStaysOnItAcrossItsInnerEdge)
{
    // Its lowest corner within half a unit of the floor throughout: the contacts that look
    // ahead of a fast crate see the slab's faces, never the inner edge between them.
    constexpr float kMostHop = 0.5f;
    for (float speed : {1500.0f, 3000.0f, 6000.0f}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(speed)) + " units/s");
        EXPECT_LE(largestHopOverSlab(speed), kMostHop);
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

TEST(PlayPhysics, ATowerOfCratesStandsAndFallsAsleep)
{
    // Twenty crates face on face: the top centre rests at 780 while the tower stands.
    const TowerOutcome tower = standTower(20, 20);
    EXPECT_NEAR(tower.topY, 780, 1);
    EXPECT_LT(tower.largestSway, 5);
    EXPECT_LT(tower.largestTilt, 2);
    EXPECT_TRUE(tower.asleep);
}

// A stack near its limits is chaotic: one run says little. These hold in each of ten runs
// with gravity nudged by k x 1e-6.
constexpr int kNudgedRuns = 10;

SceneDescription nudgedScene(int k)
{
    SceneDescription scene;
    scene.gravity.y *= 1 + 1e-6f * static_cast<float>(k);
    return scene;
}

TEST(PlayPhysics, TallTowersStandAndSleepInEveryNudgedRun)
{
    struct Row {
        int levels;
        LandingSurface surface;
    };
    const Row rows[] = {{20, LandingSurface::Plane},
                        {20, LandingSurface::CookedSlab},
                        {30, LandingSurface::Plane},
                        {30, LandingSurface::CookedSlab}};
    const float h = SceneDescription().crateHalfExtent;
    for (const Row& row : rows)
        for (int k = 0; k < kNudgedRuns; ++k) {
            SCOPED_TRACE(std::to_string(row.levels) + " on the " +
                         landingSurfaceName(row.surface) + ", run " + std::to_string(k));
            const TowerOutcome tower = standTower(row.levels, 30, nudgedScene(k), row.surface);
            // Standing, the top centre is at (2 levels - 1) half extents; it may sink 2.
            EXPECT_NEAR(tower.topY, h * static_cast<float>(2 * row.levels - 1), 2);
            EXPECT_LT(tower.largestSway, 5);
            EXPECT_LT(tower.largestTilt, 2);
            EXPECT_TRUE(tower.asleep);
        }
}

TEST(PlayPhysics, AHeavyCrateStaysOnTopOfTwoLightOnesInEveryNudgedRun)
{
    constexpr float kMostOverlap = 4;
    for (LandingSurface surface : {LandingSurface::Plane, LandingSurface::CookedSlab})
        for (float ratio : {10.0f, 100.0f})
            for (int k = 0; k < kNudgedRuns; ++k) {
                SCOPED_TRACE(std::string(landingSurfaceName(surface)) + ", " +
                             std::to_string(static_cast<int>(ratio)) + " : 1, run " +
                             std::to_string(k));
                const HeavyOnLightOutcome stack =
                    stackHeavyOnLight(surface, ratio, 20, nudgedScene(k));
                EXPECT_TRUE(stack.onTop);
                EXPECT_LT(stack.deepestOverlap, kMostOverlap);
                EXPECT_TRUE(stack.asleep);
            }
}

TEST(PlayPhysics, ACrateLetGoOnItsEdgeAtAnyAngleTipsFlatOnThePlaneAndTheSlab)
{
    constexpr float kFlatDegrees = 2;
    // A quarter of a degree apart from 35 to 55; at exactly 45 the crate balances.
    for (LandingSurface surface : {LandingSurface::Plane, LandingSurface::CookedSlab})
        for (int quarter = 0; quarter <= 80; ++quarter)
            for (float gap : {0.0f, 0.05f, 0.5f}) {
                if (quarter == 40)
                    continue;
                const Release release{surface, 35 + 0.25f * static_cast<float>(quarter), gap};
                SCOPED_TRACE(releaseName(release));
                EXPECT_LE(tiltAfterEdgeRelease(release.degrees, surface, gap), kFlatDegrees);
            }
}

// The lowest crate centre while 30 crates are thrown at `speed` into the pile of `scene`,
// one a frame from 20 s on (the pile has landed), from the program's start camera with its
// aim once around a ring about the pile's middle, and for 5 s after.
float lowestCentreUnderThrows(float speed, const SceneDescription& scene)
{
    constexpr float kFrame = 1.0f / 60;
    constexpr int kSettleFrames = 20 * 60, kThrows = 30, kFollowFrames = 5 * 60;
    const irr::core::vector3df pileMiddle(70, 0, 70);
    constexpr float kAimRadius = 120;
    RunFolder folder;
    HeadlessWorld headless;
    setUpView();
    BuiltWorld& built = headless.build(scene);
    irr::scene::ICameraSceneNode* camera = device->getSceneManager()->getActiveCamera();
    if (!physicsScene || !camera)
        return -std::numeric_limits<float>::infinity();
    built.play.throwSpeed = speed;
    for (int f = 0; f < kSettleFrames; ++f)
        advancePhysics(kFrame);
    float lowest = std::numeric_limits<float>::infinity();
    for (int f = 0; f < kThrows + kFollowFrames; ++f) {
        if (f < kThrows) {
            const float angle = 6.2831853f * static_cast<float>(f) / kThrows;
            camera->setTarget(pileMiddle +
                              irr::core::vector3df(std::sin(angle), 0, std::cos(angle)) *
                                  kAimRadius);
            camera->updateAbsolutePosition();
            if (!throwCrate(built.play))
                return -std::numeric_limits<float>::infinity();
        }
        advancePhysics(kFrame);
        for (irr::u32 i = 0; i < physXNodes.size(); ++i)
            if (const NxActor* actor = physXNodes[i]->Actor)
                lowest = std::min(lowest, actor->getGlobalPosition().y);
    }
    return lowest;
}

TEST(PlayPhysics, CratesThrownAt1500IntoThePileNeverDriveACentreBelow17InEveryNudgedRun)
{
    // A crate rests with its centre at its half extent, 20; struck, it may dip 3 units.
    constexpr float kLowestCentre = 17;
    for (int k = 0; k < kNudgedRuns; ++k) {
        SCOPED_TRACE("gravity nudged by " + std::to_string(k) + "e-6");
        EXPECT_GE(lowestCentreUnderThrows(1500, nudgedScene(k)), kLowestCentre);
    }
}
