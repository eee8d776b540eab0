#pragma once

#include "fault.h"
#include "reply_check.h"
#include "serial_port.h"
#include "stop_signal.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::cli {

struct ExchangeSettings {
    std::chrono::milliseconds timeout{1000}; // for the whole reply, once the request is sent
    int retries = 2;                         // attempts after the first
    bool verbose = false;                    // every request, reply and retry on stderr
    // Whether a request with no reply at all is sent again. A watch over several sensors takes
    // a silent one as its answer for this round, so that it costs the others one timeout only.
    bool retryTimeouts = true;
};

struct CliOptions;

// The wait for one reply: --timeout as given; otherwise the command's own wait plus what the
// line adds beyond the bytes' time (a serial server's forwarding and the network's round trip),
// so that a sensor behind a server is not taken for a silent one.
std::chrono::milliseconds ReplyTimeout(const CliOptions& options, const SerialPort& port,
                                       std::chrono::milliseconds commandWait);
// The exchange settings of a command that waits for its replies as --timeout says.
ExchangeSettings ExchangeSettingsFor(const CliOptions& options, const SerialPort& port);

struct ExchangeResult {
    bool ok = false;
    bool stopped = false;            // a stop signal ended it; no verdict
    int attempts = 0;                // requests sent
    std::vector<std::uint8_t> reply; // the good reply, when ok
    std::vector<Fault> faults;       // one per failed attempt, in order
};

// The most an attempt keeps of what came: the reply the request expects (or an exception
// reply, when that is the longer), and a MODBUS frame's worth of slack on top (256 bytes, the
// longest RTU frame), so that noise before a reply, or a second frame behind it, is still judged
// as such. What comes beyond is counted and dropped: a server that sends without end costs no
// memory, and the judgement of what came no time.
inline constexpr std::size_t kReplySlack = 256;
std::size_t KeptBytes(const ExpectedReply& want);

// One request and its reply, checked as a script needs: the input is discarded, the request
// written, and the reply collected until it is complete, an exception reply is, the time runs
// out, or more came than any reply and its slack (the verdict cannot change then). A reply that
// fails any check is a fault, and the request is sent again, up to the number of retries; an
// exception reply is the sensor's definitive answer and ends it at once.
class Exchange {
public:
    Exchange(SerialPort& port, const ExchangeSettings& settings, const StopSignal* stop = nullptr);

    ExchangeResult run(std::span<const std::uint8_t> request, const ExpectedReply& want);

    // How many times the last run() put its request on the line, also when the line failed
    // under it (PortError): a poll cut short by a pulled adapter was still sent.
    int sentInLastRun() const { return sent_; }

private:
    // What came for one attempt until the deadline, at most KeptBytes(want) of it; the count of
    // the bytes beyond, which are dropped, goes to `dropped`. False when a stop signal came
    // first.
    bool collect(const ExpectedReply& want, SerialPort::Clock::time_point deadline,
                 std::vector<std::uint8_t>& bytes, std::size_t& dropped);
    void log(const char* direction, const std::string& text) const;
    // The signal mask of every wait: the stop signals taken there, when there is a stop flag.
    const sigset_t* waitMask() const;

    SerialPort& port_;
    ExchangeSettings settings_;
    const StopSignal* stop_;
    int sent_ = 0;
};

} // namespace qv::cli
