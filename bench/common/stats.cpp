/*
 * Sorts its own copy of the samples and picks percentiles by rank, so a percentile is a measured
 * value and not an interpolation.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace qv::bench {
namespace {

double Ranked(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // With 10 samples, p 50 gives rank 5 (index 4) and p 99 gives ceil(9.9) = 10, the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

Summary Summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Summary s;
    s.count = samples.size();
    if (samples.empty()) {
        return s;
    }
    s.min = samples.front();
    s.max = samples.back();
    s.p50 = Ranked(samples, 50);
    s.p99 = Ranked(samples, 99);
    return s;
}

double Percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return Ranked(samples, p);
}

} // namespace qv::bench
