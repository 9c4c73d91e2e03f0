// What spreading a loop over the scene's worker pool costs by itself: the measure behind the
// stages' sizes below which they stay on the stepping thread.
#pragma once

#include "Figures.h"

#include "nx/NxPhysics.h"

/// Times loops of one tiny chunk per thread on the scene's pool: with its workers asleep (as
/// between the stages of a step) and back to back (workers still awake), medians in
/// microseconds; 0 with one thread, whose loops never leave the caller.
void measureHandOff(NxScene& scene, Report& report);
