// The threads of this process, for tests that check which threads a scene or a pool starts
// and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

/// The threads this process has now.
inline std::size_t processThreads()
{
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

/// The process's thread count once it is `expected`, or what it is after 5 s. A joined
/// thread can still be listed for a moment while the kernel finishes its exit (longer on a
/// loaded machine), so a count taken right after a join may be one too high.
inline std::size_t processThreadsSettlingAt(std::size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t threads = processThreads();
    while (threads != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threads = processThreads();
    }
    return threads;
}
