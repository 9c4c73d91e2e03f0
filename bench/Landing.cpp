#include "Landing.h"

#include "support/FlatLanding.h"
#include "nx/src/Scene.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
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
        }
    }
}
