// Twenty simulated minutes of the program's frames on the null driver: memory stays flat
// after start-up and every crate stays finite and above the floor.
#include "HeadlessWorld.h"

#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Resident memory of this process in bytes, from the kernel's own count.
long residentBytes()
{
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Every crate's pose is finite and its centre above the floor (half extent 20, a little
// contact slop).
void expectCratesSound(int minute)
{
    const float kLowestCentre = 19.5f;
    int bad = 0;
    for (irr::u32 i = 0; i < physXNodes.size() && bad < 5; ++i) {
        const NxMat34 pose = physXNodes[i]->Actor->getGlobalPose();
        if (!pose.isFinite() || !(pose.t.y >= kLowestCentre)) {
            ++bad;
            ADD_FAILURE() << "crate " << i << " at minute " << minute << ": y " << pose.t.y;
        }
    }
}

} // namespace

TEST(LongRun, TwentySimulatedMinutesKeepMemoryFlatAndCratesSound)
{
    const int kFramesPerMinute = 60 * 60;
    const int kMinutes = 20;
    // Allowed growth of resident memory after the first simulated minute.
    const long kMaxGrowthBytes = 1024 * 1024;

    RunFolder folder;
    HeadlessWorld headless;
    headless.build();
    ASSERT_EQ(physXNodes.size(), 300u);

    long baseline = 0, peak = 0;
    for (int minute = 1; minute <= kMinutes; ++minute) {
        for (int frame = 0; frame < kFramesPerMinute; ++frame)
            advancePhysics(1.0f / 60);
        expectCratesSound(minute);
        const long resident = residentBytes();
        ASSERT_GT(resident, 0) << "no /proc/self/statm";
        if (minute == 1)
            baseline = resident;
        peak = resident > peak ? resident : peak;
    }
    EXPECT_LE(peak - baseline, kMaxGrowthBytes)
        << "resident memory grew from " << baseline << " to " << peak << " bytes";
    RecordProperty("rss_after_first_minute", static_cast<int>(baseline / 1024));
    RecordProperty("rss_growth_kib", static_cast<int>((peak - baseline) / 1024));
}
