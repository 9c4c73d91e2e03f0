// cratefall_bench: the program's start-up and physics frame on Irrlicht's null driver, side
// by side with the same scene on raw Bullet, and the frame rate of the real-clock loop.
#include "BulletBaseline.h"
#include "CpuTime.h"
#include "Figures.h"
#include "HandOff.h"
#include "Landing.h"
#include "PanelCost.h"
#include "Progress.h"

#include "support/HeadlessWorld.h"
#include "support/SdkScene.h"
#include "app/Shell.h"
#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "scenes/Scenes.h"
#include "world/Ground.h"
#include "world/Level.h"
#include "world/Throw.h"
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
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;


double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The worlds the fixed clock can step side by side, in the report's order.
enum WorldKind { kCratefall, kBaseline, kStock, kWorldKinds };
// Their names in --worlds and in the figures ("step_bullet_..." is the tuned baseline).
const char* const kWorldNames[kWorldKinds] = {"cratefall", "bullet", "stock"};

// --scene all: every scene in turn.
constexpr int kAllScenes = -2;

struct Options {
    int crates = SceneDescription().crateCount;
    // A scene of scenes/ by name instead of the pile of `crates`; -1: none.
    int scene = -1;
    // The step's threads: the program's own choice unless --threads asks for a count.
    NxU32 threads = SceneDescription().sceneThreadCount;
    double seconds = 60;
    bool framesReal = false;
    bool landing = false;
    bool worlds[kWorldKinds] = {true, true, true};
    double gravityNudge = 0;
    // Crates thrown into the settled pile at this speed (units/s); 0: none.
    double throwSpeed = 0;
    bool wakeCheck = false;
};

// The throws of --throw: this many crates, one a frame from kThrowFromSecond on (the
// 300-crate pile is asleep by then), from the program's start camera at the pile, the aim
// going once around a ring of kThrowAimRadius about the pile's middle.
constexpr int kThrownCrates = 30;
constexpr double kThrowFromSecond = 25;
constexpr float kThrowAimRadius = 120;
const irr::core::vector3df kPileMiddle(70, 0, 70);

std::string sceneList()
{
    std::string list;
    for (const std::string& name : sceneNames())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: cratefall_bench [--crates N | --scene NAME] [--threads N] [--seconds S]\n"
                 "                       [--worlds LIST] [--nudge-gravity F]\n"
                 "                       [--throw SPEED] [--wake-check]\n"
                 "                       [--frames-real | --landing]\n"
                 "  --crates N      crates in the scene (default 300, the program's own)\n"
                 "  --scene NAME    one of the program's scenes instead (keys 1 to 7): %s;\n"
                 "                  also how long it takes to build and to switch to, and the\n"
                 "                  peak memory over 100 switches through all of them. all:\n"
                 "                  every scene in turn, each with its own figures and JSON\n"
                 "                  line (peak_rss_mib is the process's peak so far)\n"
                 "  --threads N     threads the SDK spreads the step over, 1 to 64 (default: the\n"
                 "                  program's, the hardware's threads less one, at most 8)\n"
                 "  --seconds S     simulated seconds at a fixed 1/60 s clock (default 60);\n"
                 "                  with --frames-real, seconds of real time\n"
                 "  --worlds LIST   which worlds the fixed clock steps, comma-separated (default\n"
                 "                  all three): cratefall (the program through the SDK), bullet\n"
                 "                  (raw Bullet with the SDK's contacts and tuning), stock (raw\n"
                 "                  Bullet with its own contact algorithms and discrete world);\n"
                 "                  the figures of a world left out are n/a\n"
                 "  --nudge-gravity F  scale gravity by 1 + F in every world (for example 3e-6):\n"
                 "                  a pile is chaotic, so an ensemble of slightly nudged runs\n"
                 "                  says more about its landings than any single run\n"
                 "  --throw SPEED   throw 30 crates at SPEED units/s into the pile from %g s\n"
                 "                  on (one a frame, from the start camera, aimed around the\n"
                 "                  pile's middle); lowest_after_throws_cratefall_y is the\n"
                 "                  lowest crate centre from the first throw on\n"
                 "  --wake-check    at the end, wake every sleeping crate and step 2 s more:\n"
                 "                  woken_drop_crates counts those whose centre then falls\n"
                 "                  more than 2 units (asleep where they could not stay)\n"
                 "  --frames-real   run the program's own real-clock frame loop instead, then\n"
                 "                  frames with the panel shown and hidden (its cost)\n"
                 "  --landing       drop one flat crate onto a cooked slab and the plane instead\n"
                 "  --list-scenes   the scenes' names, one a line\n"
                 "  --help, -h      this text\n"
                 "Figures go to stdout, one a line, then all of them as one JSON object. Runs\n"
                 "longer than 5 s show their progress on stderr when it is a terminal.\n",
                 sceneList().c_str(), kThrowFromSecond);
}

bool parseWorlds(const char* text, bool (&worlds)[kWorldKinds])
{
    bool chosen[kWorldKinds] = {};
    const std::string list(text);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = list.find(',', begin);
        const std::string name = list.substr(begin, end - begin);
        int kind = 0;
        while (kind < kWorldKinds && name != kWorldNames[kind])
            ++kind;
        if (kind == kWorldKinds)
            return false;
        chosen[kind] = true;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    std::copy(std::begin(chosen), std::end(chosen), std::begin(worlds));
    return true;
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
        } else if (std::strcmp(arg, "--list-scenes") == 0) {
            for (const std::string& name : sceneNames())
                std::printf("%s\n", name.c_str());
            return -1;
        } else if (std::strcmp(arg, "--frames-real") == 0) {
            options.framesReal = true;
        } else if (std::strcmp(arg, "--landing") == 0) {
            options.landing = true;
        } else if ((std::strcmp(arg, "--crates") == 0 || std::strcmp(arg, "--boxes") == 0) &&
                   hasValue) {
            // --boxes: the option's first name, still taken so that older command lines run.
            if (!parseCount(argv[++i], options.crates)) {
                std::fprintf(stderr, "cratefall_bench: --crates wants a whole number from 1 "
                                     "to 1000000, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(arg, "--scene") == 0 && hasValue) {
            const std::string name = argv[++i];
            options.scene = name == "all" ? kAllScenes : sceneIndexOf(name);
            if (options.scene == -1) {
                std::fprintf(stderr,
                             "cratefall_bench: --scene wants all or one of %s, not '%s'\n",
                             sceneList().c_str(), argv[i]);
                return 2;
            }
        } else if (std::strcmp(arg, "--threads") == 0 && hasValue) {
            int threads = 0;
            if (!parseCount(argv[++i], threads) ||
                threads > static_cast<int>(NxSceneDesc::kMaxThreadCount)) {
                std::fprintf(stderr, "cratefall_bench: --threads wants a whole number from 1 "
                                     "to %u, not '%s'\n", NxSceneDesc::kMaxThreadCount, argv[i]);
                return 2;
            }
            options.threads = static_cast<NxU32>(threads);
        } else if (std::strcmp(arg, "--worlds") == 0 && hasValue) {
            if (!parseWorlds(argv[++i], options.worlds)) {
                std::fprintf(stderr, "cratefall_bench: --worlds wants names from cratefall, "
                                     "bullet and stock, separated by commas, not '%s'\n",
                             argv[i]);
                return 2;
            }
        } else if (std::strcmp(arg, "--nudge-gravity") == 0 && hasValue) {
            char* end = nullptr;
            const char* text = argv[++i];
            options.gravityNudge = std::strtod(text, &end);
            // A nudge, not a new gravity: beyond a percent the scene is another one.
            if (end == text || *end != '\0' || !(std::fabs(options.gravityNudge) <= 0.01)) {
                std::fprintf(stderr, "cratefall_bench: --nudge-gravity wants a number from "
                                     "-0.01 to 0.01, not '%s'\n", text);
                return 2;
            }
        } else if (std::strcmp(arg, "--wake-check") == 0) {
            options.wakeCheck = true;
        } else if (std::strcmp(arg, "--throw") == 0 && hasValue) {
            char* end = nullptr;
            const char* text = argv[++i];
            options.throwSpeed = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(options.throwSpeed > 0) ||
                !(options.throwSpeed <= 100000)) {
                std::fprintf(stderr, "cratefall_bench: --throw wants a speed above 0 and at "
                                     "most 100000 units/s, not '%s'\n", text);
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

// Of all crates, the shares asleep beyond the drawn floor node and asleep with no drawn ground
// under them at all (which would look as if they floated).
void addRestingOverGround(const SceneDescription& scene, Report& report)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int beyondFloor = 0, withoutGround = 0;
    const float halfWidth = scene.floorTileSize.Width * scene.floorTileCount.Width / 2;
    const float halfDepth = scene.floorTileSize.Height * scene.floorTileCount.Height / 2;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor* actor = physXNodes[i]->Actor;
        if (!actor || !actor->isSleeping())
            continue;
        const NxVec3 p = actor->getGlobalPosition();
        beyondFloor += std::fabs(p.x) > halfWidth || std::fabs(p.z) > halfDepth;
        withoutGround += !groundDrawnUnder(scene, p.x, p.z);
    }
    const double crates = static_cast<double>(physXNodes.size());
    report.add("resting_beyond_floor_node_share", crates > 0 ? beyondFloor / crates : nan,
               "share", 3);
    report.add("resting_without_drawn_ground_share", crates > 0 ? withoutGround / crates : nan,
               "share", 3);
}

// Wakes every sleeping crate and steps on: a crate that was asleep where it could not stay
// (on an edge, leaning on nothing that holds it) falls. Ends the run's world as it is.
void addWakeCheck(Report& report)
{
    constexpr int kFrames = 120;
    constexpr float kFall = 2;
    std::vector<float> asleepAt(physXNodes.size(), std::numeric_limits<float>::quiet_NaN());
    for (irr::u32 i = 0; i < physXNodes.size(); ++i)
        if (NxActor* actor = physXNodes[i]->Actor; actor && actor->isSleeping()) {
            asleepAt[i] = actor->getGlobalPosition().y;
            actor->wakeUp();
        }
    for (int f = 0; f < kFrames; ++f)
        advancePhysics(1.0f / 60);
    int fell = 0;
    float most = 0;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        if (std::isnan(asleepAt[i]) || !physXNodes[i]->Actor)
            continue;
        const float drop = asleepAt[i] - physXNodes[i]->Actor->getGlobalPosition().y;
        fell += drop > kFall;
        most = std::fmax(most, drop);
    }
    report.add("woken_drop_crates", fell, "crates", 0);
    report.add("woken_drop_max_units", most, "units", 2);
}

// The baseline must be the same scene: the program's boxes where the description says.
bool cratesMatch(const std::vector<SceneBox>& boxes)
{
    if (physXNodes.size() != boxes.size())
        return false;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        const NxActor* actor = physXNodes[i]->Actor;
        if (!actor || !(actor->getGlobalPosition() == boxes[i].pose.t))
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

// One world of the fixed-clock run, with what the run measured of it.
struct SteppedWorld {
    bool enabled = false;
    std::function<void(float)> step;
    std::function<bool()> allAsleep;
    std::function<float()> lowestCrateY;
    std::function<float()> deepestContact;

    // Wall and process CPU time of each frame's step; CPU time above the wall time means a
    // second thread worked or spun meanwhile. The wall time is read outside the CPU time, so
    // the stepping thread's own clock reads cannot push a frame above 1: at a resting pile's
    // step of 6 us they did, by 9 %, with no second thread at work.
    std::vector<double> wall, cpu;
    // The last frame that ended with a crate awake; -1 when none did.
    long lastAwake = -1;
    // How low a crate centre and how deep a contact got at any frame of the run.
    float lowest = std::numeric_limits<float>::infinity();
    float deepest = 0;

    void stepFrame(std::size_t frame, float seconds)
    {
        const Clock::time_point start = Clock::now();
        const double cpuStart = processCpuMilliseconds();
        step(seconds);
        cpu[frame] = processCpuMilliseconds() - cpuStart;
        wall[frame] = millisecondsSince(start);
    }

    void observe(std::size_t frame)
    {
        if (!allAsleep())
            lastAwake = static_cast<long>(frame);
        lowest = std::fmin(lowest, lowestCrateY());
        deepest = std::fmax(deepest, deepestContact());
    }
};

// Every figure of one world: n/a throughout when the run left it out.
void addWorldFigures(const char* name, const SteppedWorld& world, std::size_t window,
                     double framesPerSecond, Report& report)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string prefix = std::string("step_") + name;
    const std::size_t frames = world.wall.size();
    const bool on = world.enabled && frames > 0;
    const StepStats stats = on ? stepStats(world.wall, 0, window) : StepStats{nan, nan, nan, nan};
    report.add(prefix + "_median_ms", stats.median, "ms");
    report.add(prefix + "_p99_ms", stats.p99, "ms");
    report.add(prefix + "_max_ms", stats.max, "ms");
    report.add(prefix + "_total_ms", stats.total, "ms", 1);
    const double wall = on ? sum(world.wall, window) : nan;
    report.add(prefix + "_mean_ms", wall / static_cast<double>(window), "ms");
    report.add(std::string("cpu_per_wall_") + name, on ? sum(world.cpu, window) / wall : nan,
               "x", 3);
    // Asleep from the end of the last frame with a crate awake to the end of the run.
    const bool settled = on && world.lastAwake + 1 < static_cast<long>(frames);
    report.add(std::string("asleep_") + name + "_s",
               settled ? static_cast<double>(world.lastAwake + 1) / framesPerSecond : nan, "s",
               2);
    report.add(std::string("settled_step_") + name + "_median_ms",
               settled ? stepStats(world.wall, static_cast<std::size_t>(world.lastAwake + 1),
                                   frames)
                             .median
                       : nan,
               "ms", 4);
    // CPU over wall once the pile sleeps: above 1 only if a thread works or spins for nothing.
    const std::size_t settledFrom = static_cast<std::size_t>(world.lastAwake + 1);
    report.add(std::string("settled_cpu_per_wall_") + name,
               settled ? (sum(world.cpu, frames) - sum(world.cpu, settledFrom)) /
                             (sum(world.wall, frames) - sum(world.wall, settledFrom))
                       : nan,
               "x", 3);
    report.add(std::string("lowest_crate_") + name + "_y", on ? world.lowestCrateY() : nan,
               "units", 1);
    report.add(std::string("lowest_during_run_") + name + "_y", on ? world.lowest : nan,
               "units", 1);
    report.add(std::string("deepest_contact_") + name, on ? world.deepest : nan, "units", 2);
}

// A ratio of two figures already in the report (n/a when either is).
void addRatio(const std::string& name, double numerator, double denominator, Report& report)
{
    report.add(name, numerator / denominator, "x", 3);
}

// All worlds stepped frame by frame with a fixed 1/60 s clock, interleaved (the order turns
// every frame) so that all of them see the same machine.
int measureFixedClock(const Options& options, const SceneDescription& scene, Report& report)
{
    const float kFrameSeconds = 1.0f / 60.0f;
    const double kFramesPerSecond = 60;
    const double kStatsWindowSeconds = 20;

    HeadlessWorld headless;
    // The program's camera, for the throws.
    if (options.throwSpeed > 0)
        setUpView();
    headless.build(scene);
    const std::vector<SceneBox> crates = sceneBoxes(scene);
    if (!physicsScene) {
        std::fprintf(stderr, "cratefall_bench: the physics world could not be created\n");
        return 1;
    }
    report.add("threads", physicsScene->getThreadCount(), "threads", 0);
    measureHandOff(*physicsScene, report);
    if (!cratesMatch(crates)) {
        std::fprintf(stderr, "cratefall_bench: the program's crates are not where the "
                             "baseline would put them; no comparison is possible\n");
        return 1;
    }
    irr::core::array<NxVec3> levelVertices;
    irr::core::array<irr::u32> levelIndices;
    levelGeometry(scene, levelVertices, levelIndices);
    std::unique_ptr<BulletBaseline> raw[kWorldKinds];
    for (WorldKind kind : {kBaseline, kStock})
        if (options.worlds[kind])
            raw[kind] = std::make_unique<BulletBaseline>(
                scene, levelVertices, levelIndices,
                kind == kStock ? BulletBaseline::Algorithms::Stock
                               : BulletBaseline::Algorithms::Sdk);

    const std::size_t frames =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(options.seconds * 60)));
    SteppedWorld worlds[kWorldKinds];
    for (int kind = 0; kind < kWorldKinds; ++kind) {
        SteppedWorld& world = worlds[kind];
        world.enabled = options.worlds[kind];
        if (!world.enabled)
            continue;
        world.wall.resize(frames);
        world.cpu.resize(frames);
        if (kind == kCratefall) {
            world.step = advancePhysics;
            world.allAsleep = allCratesAsleep;
            world.lowestCrateY = lowestCrateY;
            world.deepestContact = [] { return deepestPenetration(*physicsScene); };
        } else {
            BulletBaseline& baseline = *raw[kind];
            world.step = [&baseline](float seconds) { baseline.step(seconds); };
            world.allAsleep = [&baseline] { return baseline.allAsleep(); };
            world.lowestCrateY = [&baseline] { return baseline.lowestCrateY(); };
            world.deepestContact = [&baseline] {
                return deepestPenetration(baseline.bulletWorld());
            };
        }
        world.lowest = world.lowestCrateY();
    }
    std::vector<int> order;
    for (int kind = 0; kind < kWorldKinds; ++kind)
        if (worlds[kind].enabled)
            order.push_back(kind);
    std::vector<double> poseCopy(frames);
    const std::size_t window = std::min(
        frames, static_cast<std::size_t>(std::lround(kStatsWindowSeconds * kFramesPerSecond)));
    // The SDK's own profile of its step by stage, summed over the statistics' window.
    double stageSumMs[NX_STAGE_COUNT] = {};

    Progress progress(frames, "frames");
    const double runCpuStart = processCpuMilliseconds();
    const Clock::time_point runStart = Clock::now();
    const std::size_t throwFrom =
        static_cast<std::size_t>(std::lround(kThrowFromSecond * kFramesPerSecond));
    irr::scene::ICameraSceneNode* camera =
        options.throwSpeed > 0 && worlds[kCratefall].enabled
            ? device->getSceneManager()->getActiveCamera()
            : nullptr;
    if (camera)
        headless.built().play.throwSpeed = static_cast<float>(options.throwSpeed);
    int thrown = 0;
    float lowestAfterThrows = std::numeric_limits<float>::infinity();
    for (std::size_t f = 0; f < frames; ++f) {
        if (camera && f >= throwFrom && thrown < kThrownCrates) {
            const float angle = 6.2831853f * static_cast<float>(thrown) / kThrownCrates;
            camera->setTarget(kPileMiddle + irr::core::vector3df(std::sin(angle), 0,
                                                                 std::cos(angle)) *
                                                kThrowAimRadius);
            camera->updateAbsolutePosition();
            if (throwCrate(headless.built().play))
                ++thrown;
        }
        for (std::size_t i = 0; i < order.size(); ++i)
            worlds[order[(f + i) % order.size()]].stepFrame(f, kFrameSeconds);
        if (thrown > 0)
            lowestAfterThrows = std::fmin(lowestAfterThrows, lowestCrateY());
        if (worlds[kCratefall].enabled) {
            // The pose copy alone, once more outside the step: it is idempotent. Since every
            // binding already holds its actor's pose, this is the cost of a frame in which
            // nothing moved (each binding sees its pose unchanged), not of a full copy.
            const Clock::time_point copyStart = Clock::now();
            for (irr::u32 i = 0; i < physXNodes.size(); ++i)
                physXNodes[i]->update();
            poseCopy[f] = millisecondsSince(copyStart);
            NxStepProfile profile;
            physicsScene->getStepProfile(profile);
            for (int stage = 0; f < window && stage < NX_STAGE_COUNT; ++stage)
                stageSumMs[stage] += profile.stageMs[stage];
        }
        for (int kind : order)
            worlds[kind].observe(f);
        progress.update(f + 1);
    }
    const double runWallMs = millisecondsSince(runStart);
    const double runCpuMs = processCpuMilliseconds() - runCpuStart;

    report.add("frames", static_cast<double>(frames), "frames", 0);
    report.add("stats_window_s", static_cast<double>(window) / kFramesPerSecond, "s", 2);
    for (int kind = 0; kind < kWorldKinds; ++kind)
        addWorldFigures(kWorldNames[kind], worlds[kind], window, kFramesPerSecond, report);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    report.add("pose_copy_median_ms",
               worlds[kCratefall].enabled ? stepStats(poseCopy, 0, window).median : nan, "ms",
               4);
    for (NxU32 stage = 0; stage < NX_STAGE_COUNT; ++stage) {
        std::string name = NxStepProfile::stageName(stage);
        std::replace(name.begin(), name.end(), '-', '_');
        report.add("stage_" + name + "_mean_ms",
                   worlds[kCratefall].enabled ? stageSumMs[stage] / static_cast<double>(window)
                                              : nan,
                   "ms", 4);
    }
    report.add("cpu_cratefall_ms",
               worlds[kCratefall].enabled ? sum(worlds[kCratefall].cpu, window) : nan, "ms", 1);
    report.add("cpu_per_wall_run", runCpuMs / runWallMs, "x", 3);
    if (options.throwSpeed > 0) {
        report.add("thrown_crates", thrown, "crates", 0);
        report.add("lowest_after_throws_cratefall_y", thrown > 0 ? lowestAfterThrows : nan,
                   "units", 2);
    }
    if (worlds[kCratefall].enabled)
        addRestingOverGround(scene, report);
    if (options.wakeCheck && worlds[kCratefall].enabled)
        addWakeCheck(report);
    // Cratefall against each raw world, from the figures above.
    for (WorldKind other : {kBaseline, kStock}) {
        const std::string suffix = other == kBaseline ? "" : "_stock";
        const std::string name = kWorldNames[other];
        addRatio("step_ratio_median" + suffix,
                 report.value("step_cratefall_median_ms"),
                 report.value("step_" + name + "_median_ms"), report);
        addRatio("step_ratio_mean" + suffix, report.value("step_cratefall_mean_ms"),
                 report.value("step_" + name + "_mean_ms"), report);
        addRatio("settled_step_ratio_median" + suffix,
                 report.value("settled_step_cratefall_median_ms"),
                 report.value("settled_step_" + name + "_median_ms"), report);
    }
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
    report.add("threads", physicsScene->getThreadCount(), "threads", 0);
    std::vector<double> frameTimes;
    const Clock::time_point start = Clock::now();
    const double limitMs = options.seconds * 1000;
    Progress progress(static_cast<std::size_t>(std::ceil(options.seconds)), "s of real time");
    while (device->run() && millisecondsSince(start) < limitMs) {
        const Clock::time_point frameStart = Clock::now();
        runFrame();
        frameTimes.push_back(millisecondsSince(frameStart));
        progress.update(static_cast<std::size_t>(millisecondsSince(start) / 1000));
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
    measureViewCosts(kPanelPairs, report);
    return 0;
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// How long scene `index` takes to build: through the SDK alone (ground and boxes, on the
// calling thread), and in the program, switched to from the pile as its key does (the
// pile taken down, then the scene's physics, level, floor and boxes built); medians. Then
// the peak memory before and after 100 switches through all the scenes.
void measureSceneBuild(int index, Report& report)
{
    const int kRuns = 9;
    const SceneDescription scene = sceneAt(index);
    std::vector<double> sdk, switched;
    for (int run = 0; run < kRuns; ++run) {
        SdkScene physics(scene);
        const Clock::time_point start = Clock::now();
        buildSceneActors(*physics.scene, scene);
        sdk.push_back(millisecondsSince(start));
    }
    HeadlessWorld headless;
    setUpView();
    headless.build(sceneAt(0));
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        buildScene(index);
        switched.push_back(millisecondsSince(start));
        buildScene(0);
    }
    report.add("scene_boxes", static_cast<double>(sceneBoxes(scene).size()), "boxes", 0);
    report.add("scene_build_sdk_ms", median(sdk), "ms", 2);
    report.add("scene_switch_ms", median(switched), "ms", 2);

    // Every scene once first, so the peak holds the largest before the count starts.
    for (int s = 0; s < kSceneCount; ++s)
        buildScene(s);
    const double before = peakResidentMiB();
    constexpr int kSwitches = 100;
    for (int s = 0; s < kSwitches; ++s)
        buildScene(s % kSceneCount);
    report.add("switches_100_peak_rss_before_mib", before, "MiB", 1);
    report.add("switches_100_peak_rss_growth_mib", peakResidentMiB() - before, "MiB", 1);
}

// The figures of scene `index` (the pile of --crates when it is -1), printed.
int measureScene(const Options& options, int index)
{
    Report report;
    SceneDescription scene = index >= 0 ? sceneAt(index) : sceneWithCrates(options.crates);
    scene.gravity.y *= static_cast<NxReal>(1 + options.gravityNudge);
    scene.sceneThreadCount = options.threads;
    RunFolder folder({scene.pmapCacheFile});
    report.add("crates", static_cast<double>(sceneBoxes(scene).size()), "crates", 0);
    if (index >= 0) {
        std::printf("scene: %s\n", scene.name);
        report.add("scene_index", index, "index", 0);
    }
    measureStartUp(scene, report);
    if (index >= 0)
        measureSceneBuild(index, report);
    const int code = options.framesReal ? measureRealClock(options, scene, report)
                                        : measureFixedClock(options, scene, report);
    if (code != 0)
        return code;
    report.add("peak_rss_mib", peakResidentMiB(), "MiB", 1);
    report.print();
    return 0;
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
    if (options.scene != kAllScenes)
        return measureScene(options, options.scene);
    // Every scene in turn, each its own block of figures and its own JSON line.
    for (int index = 0; index < kSceneCount; ++index)
        if (const int code = measureScene(options, index))
            return code;
    return 0;
}
