#pragma once

#include "exchange.h"
#include "fault.h"
#include "register_reading.h"
#include "reporter.h"
#include "scan_options.h"
#include "scan_progress.h"
#include "scan_walk.h"
#include "sensor_requests.h"
#include "serial_port.h"
#include "stop_signal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// Which addresses answer on the line, at which rates: every address from --from to --to is
// sent the one-register poll at every rate asked for, the rates one after the other, as the
// core's scan walk (scan::ScanWalk) leads; this class carries out its steps on the line and
// reports what they found. A device
// counts only for a reply that passes every check (length, CRC, address, function), or for an
// exception reply, which is well formed and names the device's address. Each one is reported at
// once, with its device information read there and then, and the end is a table and a count.
//
// A poll that gets nothing is not sent again: most addresses are empty, and the scan must be
// fast. A poll that gets bytes failing a check is sent once more, to tell a sensor hit by noise
// from noise or from two devices at one address talking over each other; if the second answer
// fails too, the address is named on standard error and counted as nothing.
class ScanCommand {
public:
    // The scan opens the line itself, `stop` letting its signals into the open: a stop while
    // the line opens ends the scan as any other stop does.
    ScanCommand(const ScanOptions& options, const Reporter& reporter, const StopSignal& stop);

    // 0 when a device was found, 1 when none. SIGINT, SIGTERM or SIGHUP, or an output that
    // ended (a closed pipe, a full disk), ends the scan early with what was found so far. When
    // the line fails (the device goes away), the summary (interrupted, not ok) and then the
    // error, naming the rate of the moment, and 1.
    int run();

private:
    struct Device {
        int address = 0;
        int baud = 0;
        std::optional<RegisterReading> wind;   // none for a device that answers with an exception
        std::optional<std::uint8_t> exception; // its code
        std::optional<std::string> info;       // none when the read failed
        std::string infoError;                 // why, when it failed
        ExchangeResult poll;
    };
    struct Garbled {
        int address = 0;
        int baud = 0;
        Fault fault;
    };

    // Carries out the walk's steps until it is done; false when a stop signal or the output's
    // end ended the scan.
    bool walk(scan::ScanWalk& walk);
    // The step's request, its reply judged by the walk; false as walk() says.
    bool send(scan::ScanWalk& walk, const scan::Step& step);
    // Before the rate changes or the scan ends: the replies still on their way to probes that
    // went unanswered, waited for one allowance more.
    bool awaitLate(scan::ScanWalk& walk);
    void noteLate(scan::ScanWalk& walk, const ExchangeResult& result);
    // The device the probe and information results just found.
    Device deviceFound(int address, int baud) const;
    // The wait is what the reply needs at the rate, unless --timeout gives one.
    std::chrono::milliseconds timeoutFor(int baud, std::size_t replyBytes) const;

    void showDevice(const Device& device);
    void showGarbled(const Garbled& garbled);
    void showSummary() const;
    std::string rangeText() const;

    // Opens the line; false when a stop signal came first.
    bool open();

    const ScanOptions& options_;
    const Reporter& reporter_;
    const StopSignal& stop_;
    std::optional<SerialPort> port_;   // once open
    std::optional<Exchange> exchange_; // on the port, once open
    ExchangeResult probeResult_;       // of the address under way, its attempts together
    ExchangeResult infoResult_;
    int lateReplies_ = 0;
    ScanProgress progress_;
    int probes_ = 0;
    bool interrupted_ = false; // by a stop signal or the output's end
    bool lineFailed_ = false;
    std::vector<Device> devices_;
    std::vector<Garbled> garbled_;
};

} // namespace qv::cli
