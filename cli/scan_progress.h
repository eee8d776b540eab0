#pragma once

#include <chrono>
#include <cstdio>

namespace qv::cli {

// The progress of a scan as one line on standard error, redrawn in place: a bar, the addresses
// done of all, the rate, the sensors found and the time left. Only on a terminal: where standard
// error is a file or a pipe nothing of it is written, so logs stay clean.
class ScanProgress {
public:
    // `probes`: every address at every rate.
    ScanProgress(int probes, std::FILE* out);
    ~ScanProgress();
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    bool shown() const { return shown_; }

    void show(int done, int baud, int found);
    // Takes the line away, before anything else is written to the terminal.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* out_;
    bool shown_;
    bool drawn_ = false;
    int probes_;
    Clock::time_point start_;
};

} // namespace qv::cli
