#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "fault.h"
#include "register_reading.h"
#include "reporter.h"
#include "serial_port.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace qv::cli {

// Polls on a fixed period until SIGINT or SIGTERM, one line (or CSV row, or JSON object) per
// reading with its local time, and ends with a summary of polls, replies and faults by kind.
// A failed reading is a CSV row and a JSON object too, so that a gap in a series shows. A poll
// that takes longer than the period is followed at once by the next.
class WatchCommand {
public:
    WatchCommand(const CliOptions& options, SerialPort& port, const Reporter& reporter);

    // 0 when stopped by a signal, 1 when polls were sent and none got a good reply. Throws
    // PortError, after the summary, when the device goes away.
    int run();

private:
    void pollUntilStopped();
    void count(const ExchangeResult& result);
    // Polls were sent and not one got a good reply.
    bool failedOverall() const;
    void showCsvHeader() const;
    void showReading(const std::string& time, const std::vector<RegisterReading>& readings,
                     const ExchangeResult& result) const;
    void showFailure(const std::string& time, const std::string& what,
                     const ExchangeResult& result) const;
    void showSummary() const;

    const CliOptions& options_;
    SerialPort& port_;
    const Reporter& reporter_;
    long polls_ = 0;
    long replies_ = 0;
    bool lineLost_ = false; // the device went away while watching
    long failedReadings_ = 0;
    std::array<long, kFaultKinds> faults_{};
};

} // namespace qv::cli
