/*
 * Reduces raw timings to median, p99, maximum and total, and collects named figures until they are
 * printed. The report is a flat list in insertion order, so a caller can read an earlier figure
 * back to derive a ratio from it before print() walks the list twice, first as text and then as
 * JSON.
 */
#include "Figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

StepStats stepStats(const std::vector<double>& samples, std::size_t first, std::size_t last)
{
    last = std::min(last, samples.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Also catches a `first` past the end, since `last` is already clamped; sorted.back() needs at
    // least one sample.
    if (first >= last)
        return {nan, nan, nan, nan};
    std::vector<double> sorted(samples.begin() + static_cast<std::ptrdiff_t>(first),
                               samples.begin() + static_cast<std::ptrdiff_t>(last));
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // Nearest rank, so p99 is a frame that really happened.
    const auto rank = [&](double q) {
        // For 50 samples, 0.99 * 50 = 49.5 rounds up to rank 50, index 49: the maximum.
        const std::size_t r = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
        return sorted[std::clamp<std::size_t>(r, 1, n) - 1];
    };
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    double total = 0;
    for (double s : sorted)
        total += s;
    return {median, rank(0.99), sorted.back(), total};
}

void Report::add(const std::string& name, double value, const std::string& unit, int decimals)
{
    figures_.push_back({name, value, unit, decimals});
}

double Report::value(const std::string& name) const
{
    // With duplicate names the first one added wins, though print() writes them all.
    for (const Figure& f : figures_)
        if (f.name == name)
            return f.value;
    return std::numeric_limits<double>::quiet_NaN();
}

void Report::print() const
{
    for (const Figure& f : figures_) {
        // Infinity, such as a ratio over zero, fails this test as NaN does.
        if (std::isfinite(f.value))
            std::printf("%s: %.*f %s\n", f.name.c_str(), f.decimals, f.value, f.unit.c_str());
        else
            std::printf("%s: n/a %s\n", f.name.c_str(), f.unit.c_str());
    }
    std::printf("{");
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const Figure& f = figures_[i];
        std::printf("%s\"%s\": ", i ? ", " : "", f.name.c_str());
        if (std::isfinite(f.value))
            std::printf("%.*f", f.decimals, f.value);
        else
            std::printf("null");
    }
    std::printf("}\n");
    std::fflush(stdout);
}
