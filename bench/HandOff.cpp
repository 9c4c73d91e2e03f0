#include "HandOff.h"

#include "nx/src/Scene.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

void measureHandOff(NxScene& scene, Report& report)
{
    nx::WorkerPool& pool = static_cast<nx::SceneImpl&>(scene).pool();
    const std::size_t chunks = pool.threads();
    std::vector<int> slots(chunks, 0);
    const auto loop = [&] {
        const Clock::time_point start = Clock::now();
        pool.parallelFor(chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++slots[i];
        });
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    constexpr int kLoops = 100;
    std::vector<double> asleep, awake;
    for (int i = 0; i < kLoops; ++i) {
        // Well past the workers' spin, so they are asleep when the loop comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        asleep.push_back(loop());
        awake.push_back(loop());
    }
    report.add("handoff_asleep_us", medianOf(asleep), "us", 1);
    report.add("handoff_awake_us", medianOf(awake), "us", 1);
}
