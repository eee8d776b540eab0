#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "fault.h"
#include "register_reading.h"
#include "reporter.h"
#include "scan_progress.h"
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
// sent the one-register poll at every rate asked for, the rates one after the other. A device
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
    ScanCommand(const CliOptions& options, const Reporter& reporter, const StopSignal& stop);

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

    // False when a stop signal or the output's end ended the scan.
    bool scanRate(int baud);
    // Asks again each address whose probe was answered late (see UnansweredRequests), with the
    // allowance its reply raised; false as probe() says.
    bool askLateAgain(int baud);
    // Before the rate changes or the scan ends: the replies still on their way to probes that
    // went unanswered, waited for one allowance more, and their addresses asked again.
    bool finishRate(int baud);
    void noteLate(const ExchangeResult& result);
    // False when a stop signal came or the output ended.
    bool probe(int address, int baud);
    // The request under the scan's rule of when to ask again (scan::Classify): a timeout or an
    // exception reply is final, bytes that fail a check get one more attempt. The wait is what
    // its reply needs at the rate, unless --timeout gives one.
    ExchangeResult ask(const SensorRequest& request, int baud);
    void readInfo(Device& device);
    // Asks a device just found its probe again while the line's allowance rests on fewer
    // measurements than a scan wants (transport::WantsSamples), at most that many times; false
    // when a stop signal came.
    bool measureNetwork(int address, int baud);
    std::chrono::milliseconds timeoutFor(int baud, std::size_t replyBytes) const;

    void showDevice(const Device& device);
    void showGarbled(const Garbled& garbled);
    void showSummary() const;
    std::string rangeText() const;

    // Opens the line; false when a stop signal came first.
    bool open();

    const CliOptions& options_;
    const Reporter& reporter_;
    const StopSignal& stop_;
    std::optional<SerialPort> port_;   // once open
    std::optional<Exchange> exchange_; // on the port, once open
    std::vector<int> lateAddresses_;   // probes answered late, to be asked again
    int lateReplies_ = 0;
    ScanProgress progress_;
    int probes_ = 0;
    bool interrupted_ = false; // by a stop signal or the output's end
    bool lineFailed_ = false;
    std::vector<Device> devices_;
    std::vector<Garbled> garbled_;
};

} // namespace qv::cli
