// cratefall_bench: the program's start-up and physics frame on Irrlicht's null driver, side
// by side with the same scene on raw Bullet, and the frame rate of the real-clock loop.
#include "BulletBaseline.h"
#include "CpuTime.h"
#include "Figures.h"
#include "Landing.h"
#include "PanelCost.h"

#include "HeadlessWorld.h"
#include "app/Shell.h"
#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Level.h"
#include "world/World.h"

#include <irrlicht.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;


double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Options {
    int boxes = SceneDescription().crateCount;
    double seconds = 60;
    bool framesReal = false;
    bool landing = false;
};

void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: cratefall_bench [--boxes N] [--seconds S] [--frames-real | --landing]\n"
                 "  --boxes N      crates in the scene (default 300, the program's own)\n"
                 "  --seconds S    simulated seconds at a fixed 1/60 s clock (default 60);\n"
                 "                 with --frames-real, seconds of real time\n"
                 "  --frames-real  run the program's own real-clock frame loop instead, then frames\n"
                 "                 with the panel shown and hidden (its cost)\n"
                 "  --landing      drop one flat crate onto a cooked slab and the plane instead\n");
}

bool parseCount(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseSeconds(const char* text, double& value)
{
    // An hour of frames is already far longer than any pile takes to settle.
    const double kMaxSeconds = 3600;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(parsed > 0) || !(parsed <= kMaxSeconds))
        return false;
    value = parsed;
    return true;
}

// Returns 0 to go on, otherwise the exit code.
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return -1;
        } else if (std::strcmp(arg, "--frames-real") == 0) {
            options.framesReal = true;
        } else if (std::strcmp(arg, "--landing") == 0) {
            options.landing = true;
        } else if (std::strcmp(arg, "--boxes") == 0 && hasValue) {
            if (!parseCount(argv[++i], options.boxes)) {
                std::fprintf(stderr, "cratefall_bench: --boxes wants a whole number from 1 "
                                     "to 1000000, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(arg, "--seconds") == 0 && hasValue) {
            if (!parseSeconds(argv[++i], options.seconds)) {
                std::fprintf(stderr, "cratefall_bench: --seconds wants a number above 0 "
                                     "and at most 3600, not '%s'\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "cratefall_bench: unknown or incomplete option '%s'\n", arg);
            printUsage(stderr);
            return 2;
        }
    }
    return 0;
}

// One start-up in a fresh device, in milliseconds; the world is torn down afterwards.
double timeStartUp(const SceneDescription& scene)
{
    HeadlessWorld headless;
    const Clock::time_point start = Clock::now();
    headless.build(scene);
    return millisecondsSince(start);
}

double median(std::vector<double> values)
{
    return stepStats(values, 0, values.size()).median;
}

// Cold (no cache file, so the pmap is computed and written) and warm (the file is read)
// start-ups, alternated; medians of a few, since the first of anything pays for page faults.
void measureStartUp(const SceneDescription& scene, Report& report)
{
    const int kStartUpRuns = 3;
    std::vector<double> cold, warm;
    std::uintmax_t cacheBytes = 0;
    for (int run = 0; run < kStartUpRuns; ++run) {
        std::error_code ignored;
        std::filesystem::remove(scene.pmapCacheFile, ignored);
        cold.push_back(timeStartUp(scene));
        cacheBytes = std::filesystem::file_size(scene.pmapCacheFile, ignored);
        if (ignored) {
            cacheBytes = 0;
            std::fprintf(stderr, "cratefall_bench: the cold start-up wrote no %s; the warm "
                                 "figure is not a warm cache\n", scene.pmapCacheFile);
        }
        warm.push_back(timeStartUp(scene));
    }
    report.add("startup_cold_ms", median(cold), "ms", 2);
    report.add("startup_warm_ms", median(warm), "ms", 2);
    report.add("pmap_cache_bytes", static_cast<double>(cacheBytes), "bytes", 0);
}

// The crates' actors, as the program registered them.
bool allCratesAsleep()
{
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor* actor = physXNodes[i]->Actor;
        if (actor && !actor->isSleeping())
            return false;
    }
    return true;
}

float lowestCrateY()
{
    float lowest = std::numeric_limits<float>::infinity();
    for (irr::u32 i = 0; i < physXNodes.size(); ++i)
        if (const NxActor* actor = physXNodes[i]->Actor)
            lowest = std::fmin(lowest, actor->getGlobalPosition().y);
    return lowest;
}

// The baseline must be the same scene: the program's crates where the grid says they are.
bool cratesMatch(const std::vector<irr::core::vector3df>& crates)
{
    if (physXNodes.size() != crates.size())
        return false;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor* actor = physXNodes[i]->Actor;
        if (!actor)
            return false;
        const NxVec3 p = actor->getGlobalPosition();
        if (p.x != crates[i].X || p.y != crates[i].Y || p.z != crates[i].Z)
            return false;
    }
    return true;
}

// The level's triangles as the program cooks them: frame 0 of the level file, scaled.
void levelGeometry(const SceneDescription& scene, irr::core::array<NxVec3>& vertices,
                   irr::core::array<irr::u32>& indices)
{
    irr::scene::IAnimatedMesh* level = device->getSceneManager()->getMesh(scene.levelFile);
    irr::scene::IMesh* frame0 = level ? level->getMesh(0, 255, -1, -1) : nullptr;
    if (!frame0) {
        std::fprintf(stderr, "cratefall_bench: %s cannot be loaded; both worlds run "
                             "without the level\n", scene.levelFile);
        return;
    }
    gatherMeshGeometry(frame0, scene.levelScale, vertices, indices);
}

double sum(const std::vector<double>& values, std::size_t count)
{
    double total = 0;
    for (std::size_t i = 0; i < std::min(count, values.size()); ++i)
        total += values[i];
    return total;
}

// Over the first `window` frames: mean steps and their ratio, and each world's process CPU
// time against its wall time (1 when one thread does the work and nothing spins beside it).
void addMeansAndCpu(const std::vector<double>& ours, const std::vector<double>& bullet,
                    const std::vector<double>& oursCpu, const std::vector<double>& bulletCpu,
                    std::size_t window, Report& report)
{
    const double n = static_cast<double>(window);
    const double oursWall = sum(ours, window), bulletWall = sum(bullet, window);
    report.add("step_cratefall_mean_ms", oursWall / n, "ms");
    report.add("step_bullet_mean_ms", bulletWall / n, "ms");
    report.add("step_ratio_mean", oursWall / bulletWall, "x", 3);
    report.add("cpu_cratefall_ms", sum(oursCpu, window), "ms", 1);
    report.add("cpu_per_wall_cratefall", sum(oursCpu, window) / oursWall, "x", 3);
    report.add("cpu_per_wall_bullet", sum(bulletCpu, window) / bulletWall, "x", 3);
}

// Both worlds stepped frame by frame with a fixed 1/60 s clock, interleaved (the order
// alternates) so that both see the same machine.
int measureFixedClock(const Options& options, const SceneDescription& scene, Report& report)
{
    const float kFrameSeconds = 1.0f / 60.0f;
    const double kFramesPerSecond = 60;
    const double kStatsWindowSeconds = 20;

    HeadlessWorld headless;
    headless.build(scene);
    const std::vector<irr::core::vector3df> crates = cratePositions(scene);
    if (!physicsScene) {
        std::fprintf(stderr, "cratefall_bench: the physics world could not be created\n");
        return 1;
    }
    if (!cratesMatch(crates)) {
        std::fprintf(stderr, "cratefall_bench: the program's crates are not where the "
                             "baseline would put them; no comparison is possible\n");
        return 1;
    }
    irr::core::array<NxVec3> levelVertices;
    irr::core::array<irr::u32> levelIndices;
    levelGeometry(scene, levelVertices, levelIndices);
    BulletBaseline baseline(scene, levelVertices, levelIndices);

    const std::size_t frames =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(options.seconds * 60)));
    std::vector<double> ours(frames), bullet(frames), poseCopy(frames);
    // CPU time of the whole process during each world's step: above the wall time when a
    // second thread works or spins meanwhile.
    std::vector<double> oursCpu(frames), bulletCpu(frames);
    // The last frame that ended with a crate awake; -1 when none did.
    long oursAwake = -1, bulletAwake = -1;
    // How low a crate centre and how deep a contact got at any frame of the run.
    float oursLowest = lowestCrateY(), bulletLowest = baseline.lowestCrateY();
    float oursDeepest = 0, bulletDeepest = 0;
    const double runCpuStart = processCpuMilliseconds();
    const Clock::time_point runStart = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
        const auto stepOurs = [&] {
            const double cpuStart = processCpuMilliseconds();
            const Clock::time_point start = Clock::now();
            advancePhysics(kFrameSeconds);
            ours[f] = millisecondsSince(start);
            oursCpu[f] = processCpuMilliseconds() - cpuStart;
        };
        const auto stepBullet = [&] {
            const double cpuStart = processCpuMilliseconds();
            const Clock::time_point start = Clock::now();
            baseline.step(kFrameSeconds);
            bullet[f] = millisecondsSince(start);
            bulletCpu[f] = processCpuMilliseconds() - cpuStart;
        };
        if (f % 2) {
            stepBullet();
            stepOurs();
        } else {
            stepOurs();
            stepBullet();
        }
        // The pose copy alone, once more outside the step: it is idempotent, and it
        // tells the layer's cost apart from the copy's.
        const Clock::time_point copyStart = Clock::now();
        for (irr::u32 i = 0; i < physXNodes.size(); ++i)
            physXNodes[i]->update();
        poseCopy[f] = millisecondsSince(copyStart);
        if (!allCratesAsleep())
            oursAwake = static_cast<long>(f);
        if (!baseline.allAsleep())
            bulletAwake = static_cast<long>(f);
        oursLowest = std::fmin(oursLowest, lowestCrateY());
        bulletLowest = std::fmin(bulletLowest, baseline.lowestCrateY());
        oursDeepest = std::fmax(oursDeepest, deepestPenetration(*physicsScene));
        bulletDeepest = std::fmax(bulletDeepest, deepestPenetration(baseline.bulletWorld()));
    }
    const double runWallMs = millisecondsSince(runStart);
    const double runCpuMs = processCpuMilliseconds() - runCpuStart;

    const std::size_t window = std::min(
        frames, static_cast<std::size_t>(std::lround(kStatsWindowSeconds * kFramesPerSecond)));
    const StepStats oursStats = stepStats(ours, 0, window);
    const StepStats bulletStats = stepStats(bullet, 0, window);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Asleep from the end of the last frame with a crate awake to the end of the run.
    const auto asleepAt = [&](long lastAwake) {
        return lastAwake + 1 < static_cast<long>(frames)
                   ? static_cast<double>(lastAwake + 1) / kFramesPerSecond
                   : nan;
    };
    const StepStats oursSettled = stepStats(ours, static_cast<std::size_t>(oursAwake + 1), frames);
    const StepStats bulletSettled =
        stepStats(bullet, static_cast<std::size_t>(bulletAwake + 1), frames);

    report.add("frames", static_cast<double>(frames), "frames", 0);
    report.add("stats_window_s", static_cast<double>(window) / kFramesPerSecond, "s", 2);
    report.add("step_cratefall_median_ms", oursStats.median, "ms");
    report.add("step_cratefall_p99_ms", oursStats.p99, "ms");
    report.add("step_cratefall_max_ms", oursStats.max, "ms");
    report.add("step_cratefall_total_ms", oursStats.total, "ms", 1);
    report.add("step_bullet_median_ms", bulletStats.median, "ms");
    report.add("step_bullet_p99_ms", bulletStats.p99, "ms");
    report.add("step_bullet_max_ms", bulletStats.max, "ms");
    report.add("step_bullet_total_ms", bulletStats.total, "ms", 1);
    report.add("step_ratio_median", oursStats.median / bulletStats.median, "x", 3);
    report.add("pose_copy_median_ms", stepStats(poseCopy, 0, window).median, "ms", 4);
    report.add("asleep_cratefall_s", asleepAt(oursAwake), "s", 2);
    report.add("asleep_bullet_s", asleepAt(bulletAwake), "s", 2);
    report.add("settled_step_cratefall_median_ms", oursSettled.median, "ms", 4);
    report.add("settled_step_bullet_median_ms", bulletSettled.median, "ms", 4);
    addMeansAndCpu(ours, bullet, oursCpu, bulletCpu, window, report);
    report.add("settled_step_ratio_median", oursSettled.median / bulletSettled.median, "x", 3);
    report.add("cpu_per_wall_run", runCpuMs / runWallMs, "x", 3);
    report.add("lowest_crate_cratefall_y", lowestCrateY(), "units", 1);
    report.add("lowest_crate_bullet_y", baseline.lowestCrateY(), "units", 1);
    report.add("lowest_during_run_cratefall_y", oursLowest, "units", 1);
    report.add("lowest_during_run_bullet_y", bulletLowest, "units", 1);
    report.add("deepest_contact_cratefall", oursDeepest, "units", 2);
    report.add("deepest_contact_bullet", bulletDeepest, "units", 2);
    return 0;
}

// The program's own frame loop (real clock, draw and caption) on the null driver.
int measureRealClock(const Options& options, const SceneDescription& scene, Report& report)
{
    HeadlessWorld headless;
    setUpView();
    headless.build(scene);
    if (!physicsScene) {
        std::fprintf(stderr, "cratefall_bench: the physics world could not be created\n");
        return 1;
    }
    std::vector<double> frameTimes;
    const Clock::time_point start = Clock::now();
    const double limitMs = options.seconds * 1000;
    while (device->run() && millisecondsSince(start) < limitMs) {
        const Clock::time_point frameStart = Clock::now();
        runFrame();
        frameTimes.push_back(millisecondsSince(frameStart));
    }
    const double elapsedMs = millisecondsSince(start);
    const StepStats stats = stepStats(frameTimes, 0, frameTimes.size());
    report.add("real_frames", static_cast<double>(frameTimes.size()), "frames", 0);
    report.add("real_seconds", elapsedMs / 1000, "s", 2);
    report.add("real_fps", static_cast<double>(frameTimes.size()) * 1000 / elapsedMs, "fps", 1);
    report.add("real_frame_median_ms", stats.median, "ms");
    report.add("real_frame_p99_ms", stats.p99, "ms");
    report.add("real_frame_max_ms", stats.max, "ms");
    report.add("real_asleep", allCratesAsleep() ? 1 : 0, "bool", 0);
    const int kPanelPairs = 5000;
    measurePanelCost(kPanelPairs, report);
    return 0;
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int code = parseOptions(argc, argv, options))
        return code < 0 ? 0 : code;

    Report report;
    if (options.landing) {
        measureLandings(report);
        report.print();
        return 0;
    }
    const SceneDescription scene = sceneWithCrates(options.boxes);
    RunFolder folder({scene.pmapCacheFile});
    report.add("boxes", options.boxes, "crates", 0);
    measureStartUp(scene, report);
    const int code = options.framesReal ? measureRealClock(options, scene, report)
                                        : measureFixedClock(options, scene, report);
    if (code != 0)
        return code;
    report.add("peak_rss_mib", peakResidentMiB(), "MiB", 1);
    report.print();
    return 0;
}
