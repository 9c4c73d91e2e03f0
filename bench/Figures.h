// The benchmark's figures: per-frame statistics and the report, one figure a line, then the
// same figures as one JSON object on the last line.
#pragma once

#include <string>
#include <vector>

/// Order statistics of a set of durations in milliseconds; NaN for an empty set.
struct StepStats {
    double median;
    double p99;
    double max;
    double total;
};

/// Statistics of `samples[first, last)`; the range is clamped to the samples.
StepStats stepStats(const std::vector<double>& samples, std::size_t first, std::size_t last);

/// Figures in the order they are added. A NaN value prints as "n/a" and as JSON null.
class Report {
public:
    /// Adds `name: value unit`, with `decimals` digits after the point.
    void add(const std::string& name, double value, const std::string& unit, int decimals = 3);
    /// The value of the figure added as `name`; NaN when there is none.
    double value(const std::string& name) const;
    /// Writes every figure on its own line, then the JSON object, to stdout.
    void print() const;

private:
    struct Figure {
        std::string name;
        double value;
        std::string unit;
        int decimals;
    };
    std::vector<Figure> figures_;
};
