/*
 * Reads the kernel's resource counters and the monotonic clock as numbers; the two CPU figures
 * differ only in the scope they ask getrusage for.
 */
#include "process_usage.h"

#include <ctime>
#include <sys/resource.h>

namespace qv::bench {
namespace {

std::chrono::nanoseconds FromTimeval(const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

} // namespace

std::chrono::nanoseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return FromTimeval(usage.ru_utime) + FromTimeval(usage.ru_stime);
}

std::chrono::nanoseconds ThreadCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return FromTimeval(usage.ru_utime) + FromTimeval(usage.ru_stime);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened to 64 bits before the multiplication, so 5 s and 20 ns give
    // 5'000'000'020.
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace qv::bench
