#pragma once

#include <cstddef>
#include <vector>

namespace qv::bench {

// Percentiles of a set of samples by the nearest-rank method: p50 is the sample below which
// half of them lie, p99 the one below which 99 in 100 lie.
struct Summary {
    std::size_t count = 0;
    double min = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Summary Summarize(std::vector<double> samples);

// The nearest-rank percentile p (0 < p <= 100) of samples; 0 for no samples.
double Percentile(std::vector<double> samples, double p);

} // namespace qv::bench
