#pragma once

#include "byte_stream.h"
#include "unanswered_requests.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::cli {

class StopSignal;

// The line to the sensors, held exclusively for the life of the object (so that no other program
// mixes its bytes into ours), raw 8N1 at the chosen rate without flow control, reached through
// the byte stream that the user's device names (transport::OpenStream). Every wait has a
// deadline, and every wait watches the line: a line that goes away (hang-up, error, end of
// file) ends it at once with a PortError that names the device, instead of waking the wait
// again and again.
class SerialPort {
public:
    using Clock = std::chrono::steady_clock;

    enum class Wait { Ready, TimedOut, Interrupted };

    // Throws PortError (Stage::Open) when the device cannot be opened, claimed or configured,
    // and StopRequested when a stop signal ended an open that waited on the network (`stop`
    // lets its signals in there; without one the open keeps the signal mask it was given).
    SerialPort(const std::string& device, int baud, const StopSignal* stop = nullptr);

    const std::string& device() const { return device_; }
    int baud() const { return baud_; }
    // Whether setBaud changes the rate of the far line (see transport::ByteStream::setsLineRate).
    bool setsLineRate() const { return line_->setsLineRate(); }
    // Whether replies come as the bus carried them (see transport::ByteStream::carriesBusFrames).
    bool carriesBusFrames() const { return line_->carriesBusFrames(); }
    // The gateway's answers dropped as not the one awaited (transport::ByteStream::repliesDropped).
    std::uint64_t repliesDropped() const { return line_->repliesDropped(); }
    // What a reply takes beyond its time on the line: for a serial server the allowance its
    // round trip as measured gives, nothing for a local device.
    std::chrono::milliseconds replyAllowance() const { return line_->replyAllowance(); }
    // The network's timing as measured on this line; null for a local device.
    const transport::RoundTrip* roundTrip() const { return line_->roundTrip(); }
    // An answered request's round trip joins the line's measurements (a line on the network):
    // from the request's hand-over to the reply's last byte, of the request's and the reply's
    // lengths at the port's rate.
    void noteAnswered(Clock::duration sinceHandOver, std::size_t requestBytes,
                      std::size_t replyBytes);
    // The requests of this line that went unanswered within their wait, whose replies may
    // still come (see UnansweredRequests); forgotten at a change of rate.
    UnansweredRequests& unanswered() { return unanswered_; }
    // The address and port a line on the network reached ("127.0.0.1:4001"), which a name with
    // several addresses does not tell; empty for a local device.
    std::string connectedAddress() const { return line_->connectedAddress(); }

    // Sets the line to another rate (8N1 as before), once everything written has left, and
    // discards what was received at the old rate. Throws PortError (Stage::Transfer) when the
    // device refuses the rate or has gone away.
    void setBaud(int baud);

    // Discards whatever was received and not yet read: late bytes of an earlier reply must not
    // be taken for the next one.
    void discardInput();

    // Queues every byte for sending, waiting for room at most until the deadline, and returns
    // without waiting for the line. The signal mask is the one in force while it waits for room
    // (see waitReadable); false when a signal ended that wait. Throws PortError
    // (Stage::Transfer) when the line takes nothing until the deadline or goes away.
    bool write(std::span<const std::uint8_t> bytes, Clock::time_point deadline,
               const sigset_t* waitMask = nullptr);

    // How long the line takes to carry that many bytes at the port's rate (8N1).
    Clock::duration transmitTime(std::size_t bytes) const;

    // Waits until bytes can be read or the deadline passes. The signal mask, if any, is the one
    // in force during the wait (the only place where the signals it unblocks are taken); a
    // signal ends the wait with Interrupted, and the caller looks at its own stop flag.
    // Throws PortError (Stage::Transfer) when the line goes away.
    Wait waitReadable(Clock::time_point deadline, const sigset_t* waitMask);

    // Takes what can be read now, without waiting, and at most kReadBound of it in one call:
    // a line that is never empty (a server that sends without end) gives the caller back its
    // deadline and its stop signals between two calls. Appends to `out` until it holds `keep`
    // bytes; returns how many more came beyond them, which are dropped. Throws PortError
    // (Stage::Transfer) when the line goes away or the read fails.
    std::size_t readAvailable(std::vector<std::uint8_t>& out, std::size_t keep);

    // The most one readAvailable takes: 64 KiB, 16 reads of 4 KiB, a few tens of microseconds
    // of copying, yet far more than any reply of the sensor.
    static constexpr std::size_t kReadBound = 64 * 1024;

    // Waits until the time comes while watching the line; false when a stop signal came first.
    // Throws PortError (Stage::Transfer) when the line goes away meanwhile.
    bool idleUntil(Clock::time_point at, const StopSignal& stop);

private:
    // Waits for the events (none: only for the line to go away) until the deadline.
    Wait waitFor(short events, Clock::time_point deadline, const sigset_t* waitMask);
    // Throws for a result that is neither Done nor NotNow: the line went away, or `what` failed.
    void check(const transport::Result& result, const std::string& what) const;
    [[noreturn]] void fail(const std::string& what, int error) const;
    [[noreturn]] void wentAway() const;

    std::string device_;
    int baud_;
    std::unique_ptr<transport::ByteStream> line_;
    UnansweredRequests unanswered_{transport::kAllowanceCeiling};
};

} // namespace qv::cli
