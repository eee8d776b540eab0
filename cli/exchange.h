#pragma once

#include "fault.h"
#include "reply_check.h"
#include "serial_port.h"
#include "stop_signal.h"
#include "unanswered_requests.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::cli {

struct ExchangeSettings {
    // The wait for the whole reply, once the request is sent: the command's own, or --timeout.
    std::chrono::milliseconds timeout{1000};
    int retries = 2;      // attempts after the first
    bool verbose = false; // every request, reply and retry on stderr
    // Whether a request with no reply at all is sent again. A watch over several sensors takes
    // a silent one as its answer for this round, so that it costs the others one timeout only.
    bool retryTimeouts = true;
    // Whether each attempt adds the line's reply allowance to the wait, as measured when it goes
    // out and again whenever a late reply raises it (a serial server's forwarding and the
    // network's round trip). Not when --timeout gave the wait exactly.
    bool followNetwork = false;
};

struct CliOptions;

// The exchange settings of a command that waits for its replies as --timeout says: the wait
// given, exactly; otherwise the command's own wait and the line's allowance.
ExchangeSettings ExchangeSettingsFor(const CliOptions& options);

struct ExchangeResult {
    bool ok = false;
    bool stopped = false;            // a stop signal ended it; no verdict
    int attempts = 0;                // requests sent
    std::vector<std::uint8_t> reply; // the good reply, when ok
    std::vector<Fault> faults;       // one per failed attempt, in order
    // Replies to earlier requests that came during this one's wait (see UnansweredRequests):
    // not this request's, and not its faults. Their devices are there; a scan asks them again.
    std::vector<UnansweredRequests::Late> late;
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
    // A request that nobody answers (a broadcast through a gateway): the line emptied, the
    // request written once and waited for until it has left; false when a stop signal came
    // first.
    bool post(std::span<const std::uint8_t> request);
    // The command's own wait for the requests from now on (a scan's depends on the reply's
    // length and the rate).
    void setTimeout(std::chrono::milliseconds timeout) { settings_.timeout = timeout; }

    // Waits until `until` for nothing but the late replies of earlier requests (see
    // UnansweredRequests), as a scan does before it changes the rate or ends, so that a reply
    // still on its way is not dropped with the line's input; false when a stop signal came first.
    bool awaitLate(SerialPort::Clock::time_point until,
                   std::vector<UnansweredRequests::Late>& late);
    // The wait an attempt going out now is given: the timeout, and the line's allowance as it
    // stands when the settings follow the network.
    std::chrono::milliseconds attemptWait() const;

    // How many times the last run() put its request on the line, also when the line failed
    // under it (PortError): a poll cut short by a pulled adapter was still sent.
    int sentInLastRun() const { return sent_; }

private:
    // One request on the line: when it was handed over, and until when its reply is waited for.
    struct Attempt {
        SerialPort::Clock::time_point handedOver;
        SerialPort::Clock::duration onLine{0}; // the request's own time on the line
        std::chrono::milliseconds wait{0};
        SerialPort::Clock::time_point lastArrival; // of the last bytes that came
        SerialPort::Clock::time_point deadline() const { return handedOver + onLine + wait; }
    };

    // What came for one attempt until its deadline, at most KeptBytes(want) of it; the count of
    // the bytes beyond, which are dropped, goes to `dropped`; late replies to earlier requests
    // at the front go to `late` (and lengthen the wait when they raise the allowance). False
    // when a stop signal came first.
    bool collect(const ExpectedReply& want, Attempt& attempt, std::vector<std::uint8_t>& bytes,
                 std::size_t& dropped, std::vector<UnansweredRequests::Late>& late);
    // Takes the late replies of earlier requests off the front of what came, each a round trip
    // of the line; true when there was one.
    bool takeLate(std::vector<std::uint8_t>& bytes, std::vector<UnansweredRequests::Late>& late);
    // Reads what came before a request goes out, for late replies, then empties the line.
    void clearLine(std::vector<UnansweredRequests::Late>& late);
    // The line's allowance and round trip in words, when they changed since last said.
    void logTiming();
    void log(const char* direction, const std::string& text) const;
    // The signal mask of every wait: the stop signals taken there, when there is a stop flag.
    const sigset_t* waitMask() const;

    SerialPort& port_;
    ExchangeSettings settings_;
    const StopSignal* stop_;
    int sent_ = 0;
    std::chrono::milliseconds allowanceSaid_{-1};
    std::uint64_t droppedSaid_ = 0; // the gateway's dropped answers last said
};

} // namespace qv::cli
