#include "nx/src/Step.h"

const char* NxStepProfile::stageName(NxU32 stage)
{
    static const char* const kNames[NX_STAGE_COUNT] = {
        "velocities", "predictive", "pairs",     "narrowphase", "islands",
        "solve",      "integrate",  "sleep",     "push-out",    "publish"};
    return stage < NX_STAGE_COUNT ? kNames[stage] : "?";
}
