// The step's stage clock: each stage of DynamicsWorld::subStep (the stage table, in the
// order it runs) and of the scene's publishing is timed into the scene's NxStepProfile.
#pragma once

#include "nx/NxPhysics.h"

#include <chrono>

namespace nx {

/// Times consecutive stages: end(stage) adds the time since the previous end (or since the
/// clock started) to that stage.
class StageClock {
public:
    explicit StageClock(NxStepProfile& profile) : profile_(profile), last_(Clock::now()) {}

    void end(NxStepStage stage)
    {
        const Clock::time_point now = Clock::now();
        profile_.stageMs[stage] +=
            static_cast<NxReal>(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }

private:
    using Clock = std::chrono::steady_clock;
    NxStepProfile& profile_;
    Clock::time_point last_;
};

} // namespace nx
