/*
 * Keeps timed readings in a deque, oldest first, and works out figures for a span that ends at a
 * given moment. Adding appends at the back and trims the front; a summary copies its span out by
 * binary search and takes every figure, the gust included, from that copy. Nothing sorts the
 * readings, so they must be added in time order.
 */
#include "wind_series.h"

#include <algorithm>

namespace qv {

void WindSeries::add(const Instant& at, int value) {
    readings_.push_back(Reading{at.steady, at.wall, value});
    // front() is valid on each pass: the reading just added is never older than its own time less
    // kKept, so the deque cannot empty.
    while (readings_.size() > kMaxReadings || readings_.front().at < at.steady - kKept) {
        readings_.pop_front();
    }
}

std::vector<WindSeries::Reading> WindSeries::within(SteadyTime now,
                                                    std::chrono::milliseconds span) const {
    const SteadyTime from = now - span;
    const auto first = std::lower_bound(readings_.begin(), readings_.end(), from,
                                        [](const Reading& r, SteadyTime t) { return r.at < t; });
    const auto end = std::upper_bound(first, readings_.end(), now,
                                      [](SteadyTime t, const Reading& r) { return t < r.at; });
    return {first, end};
}

WindSeries::Summary WindSeries::summarize(SteadyTime now, std::chrono::milliseconds span) const {
    const std::vector<Reading> shown = within(now, span);
    Summary s;
    if (shown.empty()) {
        return s;
    }
    s.count = shown.size();
    s.current = shown.back().value;
    // Starting from a reading, not from the zeros of Summary, keeps 5 and 7 from giving a minimum
    // of 0.
    s.min = shown.front().value;
    s.max = shown.front().value;
    double sum = 0;
    for (const Reading& r : shown) {
        sum += r.value;
        s.min = std::min(s.min, r.value);
        s.max = std::max(s.max, r.value);
    }
    s.mean = sum / static_cast<double>(shown.size());
    s.gust = Gust(shown).value_or(0);
    return s;
}

std::optional<double> WindSeries::Gust(std::span<const Reading> readings) {
    if (readings.empty()) {
        return std::nullopt;
    }
    const SteadyTime firstFull = readings.front().at + kGustWindow;
    std::optional<double> best;
    double sum = 0;
    std::size_t from = 0;
    // One pass: the window's end moves to each reading in turn, its start follows behind.
    for (std::size_t end = 0; end < readings.size(); ++end) {
        sum += readings[end].value;
        // A reading exactly 3 s old stays. from cannot pass end, so the divisor below is at least
        // 1.
        while (readings[from].at < readings[end].at - kGustWindow) {
            sum -= readings[from].value;
            ++from;
        }
        // Values 2, 4, 6, 8, 10 at 0 to 4 s: the windows ending at 3 s and 4 s give 20 / 4 = 5 and
        // 28 / 4 = 7, so the gust is 7.
        if (readings[end].at >= firstFull) {
            const double mean = sum / static_cast<double>(end - from + 1);
            best = best ? std::max(*best, mean) : mean;
        }
    }
    if (!best) {
        double all = 0;
        for (const Reading& r : readings) {
            all += r.value;
        }
        best = all / static_cast<double>(readings.size());
    }
    return best;
}

std::optional<WindSeries::Reading> WindSeries::last() const {
    if (readings_.empty()) {
        return std::nullopt;
    }
    return readings_.back();
}

} // namespace qv
