#pragma once

#include "instant.h"

#include <QDateTime>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// The wind speeds the window has shown, with their times, for the last hour at most.
class WindSeries {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    struct Reading {
        SteadyTime at;
        QDateTime wall;
        int value = 0;
    };

    // What a span of readings comes to. Meaningful only when count is not 0.
    struct Summary {
        std::size_t count = 0;
        int current = 0; // the latest reading in the span
        double mean = 0;
        int min = 0;
        int max = 0;
        double gust = 0;
    };

    // A cycle at its shortest period (50 ms) for an hour: 60 min x 60 s x 20 a second.
    static constexpr std::chrono::minutes kKept{60};
    static constexpr std::size_t kMaxReadings = 72000;
    // The gust is the highest mean over this long.
    static constexpr std::chrono::seconds kGustWindow{3};

    // Adds a reading, newer than every reading before it, and drops those older than kKept
    // before it or beyond kMaxReadings.
    void add(const Instant& at, int value);

    // The readings of the span that ends at `now`: now - span <= time <= now, oldest first.
    std::vector<Reading> within(SteadyTime now, std::chrono::milliseconds span) const;
    Summary summarize(SteadyTime now, std::chrono::milliseconds span) const;

    // The gust of readings in time order: the highest mean over kGustWindow. Every window
    // [t - 3 s, t] that ends at a reading t no earlier than 3 s after the first reading is
    // taken, both ends included, and the mean of the readings inside it is formed; the gust is
    // the largest such mean. Readings that cover less than 3 s hold no full window; their gust
    // is the mean of them all. None for no readings.
    static std::optional<double> Gust(std::span<const Reading> readings);

    std::optional<Reading> last() const;
    std::size_t size() const { return readings_.size(); }

private:
    std::deque<Reading> readings_;
};

} // namespace qv
