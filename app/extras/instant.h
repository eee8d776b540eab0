#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace qv {

// When something happened on the link: the steady time for spans and response times (it never
// jumps), the wall time for what a person reads (log rows, the chart's time axis), which is
// shown in local time whatever zone it was read in.
struct Instant {
    std::chrono::steady_clock::time_point steady;
    QDateTime wall;
};

// Where the extras take the time from; tests put a clock of their own in its place.
using LinkClock = std::function<Instant()>;

// The system's clocks, read together.
Instant SystemNow();

} // namespace qv
