// Long simulated runs of the program's frames on the null driver, watching the pile alone and
// throwing a crate every frame: memory stays flat after start-up and every crate stays
// finite and above the floor.
#include "support/HeadlessWorld.h"

#include "app/Shell.h"
#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Play.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// AddressSanitizer keeps freed blocks in a quarantine of up to 256 MiB before reusing them,
// so a run that frees and allocates as it goes (the thrown crates' contacts) grows its
// resident memory under it without holding more; LeakSanitizer checks that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsHeld = true;
#else
constexpr bool kFreedMemoryIsHeld = false;
#endif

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

// An hour of play at one throw a frame, shortened to two minutes: the 200-crate bound keeps
// memory flat once it is reached, no crate, thrown or column, turns non-finite or has its
// centre under the floor, and once the throwing stops every crate comes to rest on or above it.
TEST(LongRun, ThrowingACrateEveryFrameKeepsMemoryFlatAndCratesSound)
{
    const int kFramesPerSample = 10 * 60;
    const int kSamples = 12;
    const int kBaselineSample = 2; // the pool is full after 200 frames; 20 s in, all has grown
    const int kCalmFrames = 20 * 60;
    const long kMaxGrowthBytes = 1024 * 1024;
    // A crate under a heap that a throw hits at 1500 units/s is pressed into the floor for a
    // moment, never so far that its centre goes under it.
    const float kDeepestCentre = 0;
    // At rest: the half extent, less a little contact slop.
    const float kLowestRestingCentre = 19.5f;

    RunFolder folder;
    HeadlessWorld headless;
    setUpView();
    headless.build();
    irr::scene::ICameraSceneNode* camera = device->getSceneManager()->getActiveCamera();
    ASSERT_NE(camera, nullptr);

    const auto expectCratesAbove = [](float lowest, const char* when) {
        int bad = 0;
        for (irr::u32 i = 0; i < physXNodes.size() && bad < 5; ++i) {
            const NxMat34 pose = physXNodes[i]->Actor->getGlobalPose();
            if (!pose.isFinite() || !(pose.t.y >= lowest)) {
                ++bad;
                ADD_FAILURE() << "crate " << i << " " << when << ": y " << pose.t.y;
            }
        }
        return bad == 0;
    };

    long baseline = 0, peak = 0;
    int frame = 0;
    for (int sample = 1; sample <= kSamples; ++sample) {
        for (int end = frame + kFramesPerSample; frame < end; ++frame) {
            // The camera sweeps its aim around the pile every ten seconds.
            const float angle = static_cast<float>(frame % 600) / 600 * 6.2831853f;
            camera->setTarget(irr::core::vector3df(70 + 300 * std::sin(angle), 0,
                                                   70 + 300 * std::cos(angle)));
            ASSERT_NE(throwCrate(headless.built().play), nullptr);
            advancePhysics(1.0f / 60);
        }
        ASSERT_EQ(physXNodes.size(), 300 + kMaxThrownCrates) << "after " << frame << " throws";
        ASSERT_TRUE(expectCratesAbove(kDeepestCentre, "while throwing"));
        const long resident = residentBytes();
        ASSERT_GT(resident, 0) << "no /proc/self/statm";
        if (sample == kBaselineSample)
            baseline = resident;
        if (sample >= kBaselineSample)
            peak = resident > peak ? resident : peak;
    }
    if (!kFreedMemoryIsHeld) {
        EXPECT_LE(peak - baseline, kMaxGrowthBytes)
            << "resident memory grew from " << baseline << " to " << peak << " bytes";
    }

    for (int calm = 0; calm < kCalmFrames; ++calm)
        advancePhysics(1.0f / 60);
    expectCratesAbove(kLowestRestingCentre, "after the throwing");
    RecordProperty("rss_after_20_s_kib", static_cast<int>(baseline / 1024));
    RecordProperty("rss_growth_kib", static_cast<int>((peak - baseline) / 1024));
}
