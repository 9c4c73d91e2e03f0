// A progress line for long benchmark runs, so a run of minutes does not look hung.
#pragma once

#include <chrono>
#include <cstddef>

/// Rewrites one line on stderr, at most once a second, once the run has taken more than
/// five seconds, and only when stderr is a terminal (a log or a pipe gets nothing).
class Progress {
public:
    /// `what` names the unit counted, for example "frames".
    Progress(std::size_t total, const char* what);
    /// Clears the line if one was written.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// `done` of the total are finished.
    void update(std::size_t done);

private:
    using Clock = std::chrono::steady_clock;
    std::size_t total_;
    const char* what_;
    bool enabled_;
    bool written_ = false;
    Clock::time_point start_;
    Clock::time_point lastWrite_;
};
