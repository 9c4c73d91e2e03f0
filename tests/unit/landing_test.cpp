// A crate that lands flat stays flat and where it landed, on a cooked mesh as on the plane,
// from any height: the first contact meets the whole face and the fast ones are stopped
// before they sink in.
#include "support/FlatLanding.h"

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
