#pragma once

#include <chrono>
#include <cstdint>

namespace qv::bench {

// CPU time this process has used so far, user and system, all threads (getrusage RUSAGE_SELF).
std::chrono::nanoseconds ProcessCpuTime();

// CPU time the calling thread has used so far, user and system (getrusage RUSAGE_THREAD).
std::chrono::nanoseconds ThreadCpuTime();

// The largest resident set this process has had, in KiB (ru_maxrss).
long PeakRssKiB();

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine, so that a parent
// and the child it starts can compare their readings.
std::int64_t MonotonicNs();

} // namespace qv::bench
