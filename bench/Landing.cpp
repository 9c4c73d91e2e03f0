#include "Landing.h"

#include "support/FlatLanding.h"
#include "support/PlayProbes.h"
#include "support/SdkScene.h"
#include "nx/src/Scene.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <string>

float deepestPenetration(btDiscreteDynamicsWorld& world)
{
    float deepest = 0;
    btDispatcher& dispatcher = *world.getDispatcher();
    for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
        const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(i);
        for (int j = 0; j < manifold.getNumContacts(); ++j)
            deepest = std::max(deepest, -manifold.getContactPoint(j).getDistance());
    }
    return deepest;
}

float deepestPenetration(NxScene& scene)
{
    return deepestPenetration(static_cast<nx::SceneImpl&>(scene).world());
}

void measureLandings(Report& report)
{
    // Twenty crates face on face: their top centre rests at 780 while the tower stands.
    const int kTowerLevels = 20;
    const TowerOutcome tower = standTower(kTowerLevels, 20, SceneDescription());
    report.add("tower_20_top_y", tower.topY, "units", 1);
    report.add("tower_20_largest_sway", tower.largestSway, "units", 2);
    report.add("tower_20_largest_tilt", tower.largestTilt, "degrees", 2);
    report.add("tower_20_asleep", tower.asleep ? 1 : 0, "bool", 0);

    const float kHeights[] = {100, 1000, 3000};
    for (LandingSurface surface : {LandingSurface::CookedSlab, LandingSurface::Plane}) {
        for (float height : kHeights) {
            const LandingOutcome landing = dropFlatCrate(surface, height);
            const std::string name = std::string("landing_") + landingSurfaceName(surface) +
                                     "_" + std::to_string(static_cast<int>(height));
            report.add(name + "_sideways_speed", landing.largestSidewaysSpeed, "units/s", 1);
            report.add(name + "_tilt", landing.largestTiltDegrees, "degrees", 1);
            report.add(name + "_distance", landing.distanceFromSpot, "units", 1);
            report.add(name + "_lowest_centre_y", landing.lowestCentreY, "units", 1);
            // Against e^2 h, how high a bounce of e times the impact speed rises.
            const float restitution = SceneDescription().restitution;
            report.add(name + "_first_bounce_ratio",
                       landing.firstBounceHeight / (restitution * restitution * height), "x", 2);
        }
    }
    // The largest gap at which a fast crate turns back or sets a hit crate moving, in units
    // and against one sub-step's travel (a quarter at most is the goal).
    constexpr float kSubStep = 1.0f / 60;
    float largest = 0, largestShare = 0;
    for (ImpactTarget target : {ImpactTarget::Plane, ImpactTarget::RestingCrate})
        for (float speed : {1500.0f, 3000.0f, 6000.0f}) {
            const float gap = largestImpactGap(target, speed);
            largest = std::max(largest, gap);
            largestShare = std::max(largestShare, gap / (speed * kSubStep));
        }
    report.add("impact_gap_largest", largest, "units", 2);
    report.add("impact_gap_largest_per_substep_travel", largestShare, "x", 3);
}
