/*
 * Overwrites a single terminal line in place with the count, the elapsed time and an estimate of
 * the time left, throttled inside update() so that callers may report after every frame.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr auto kQuietStart = std::chrono::seconds(5);
constexpr auto kInterval = std::chrono::seconds(1);

} // namespace

Progress::Progress(std::size_t total, const char* what)
    : total_(total), what_(what), enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()),
      lastWrite_(start_)
{
}

Progress::~Progress()
{
    if (written_) {
        // Back to the line's start and erase it, so the report follows a clean terminal.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::update(std::size_t done)
{
    if (!enabled_ || total_ == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart || now - lastWrite_ < kInterval)
        return;
    lastWrite_ = now;
    written_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    // Assumes the average pace so far holds: 25 % done after 10 s gives 10 * 0.75 / 0.25 = 30 s.
    // With nothing done there is no pace to divide by.
    const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
    std::fprintf(stderr, "\r\033[K%zu / %zu %s (%.0f %%), %.0f s so far, about %.0f s left",
                 done, total_, what_, 100 * fraction, elapsed, left);
    std::fflush(stderr);
}
