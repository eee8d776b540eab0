#pragma once

#include "line_format.h"
#include "round_trip.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace qv::transport {

// What kind of refusal ended an open.
enum class OpenFailure {
    None,
    CannotOpen,    // missing, no permission, nobody answering, ...
    InUse,         // another program holds it
    LeftExclusive, // a program that ended left it held, which refuses this program
    NotALine,      // opened, but nothing that carries a serial line
    CannotSetUp,   // the claim or the line settings were refused
    Interrupted,   // a stop was asked for (a signal) while the open waited
};

// What may end an open early. An open that waits on the network (the name lookup, the connect,
// the server's answers) takes the signals that `waitMask` lets through in each of its waits, as
// ppoll does, and after a wait that a signal ended asks `stopRequested`: true ends the open with
// OpenFailure::Interrupted. Without a mask the open's waits keep the caller's signal mask.
struct OpenInterrupt {
    const sigset_t* waitMask = nullptr;
    std::function<bool()> stopRequested;
};

// How one operation on the line went.
enum class Status {
    Done,
    NotNow, // nothing to read, no room to write, or a signal came first: wait on fd(), try again
    Lost,   // the line went away (hang-up, pulled adapter, closed connection)
    Failed, // the system refused for another reason; `error` says which
};

struct Result {
    Status status = Status::Done;
    std::size_t bytes = 0; // read or taken for sending
    int error = 0;         // errno of the refusal (Failed; Lost when a system error said so)
};

// The one way every program of the tool reaches the line: a byte stream that is opened,
// waited on through its descriptor (poll, ppoll, a socket notifier), read and written without
// blocking, and set to the line's rate and framing. A serial device is one kind; a serial device
// server on the network is another, and no handler above this interface tells them apart.
// Closing is checked; the destructor closes what is still open without a word.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Opens the line that `where` names at the format, closing what was open before. Holds it
    // for this program alone and empties it of what came before. False on refusal, with
    // openFailure() saying what kind and openError() why, naming `where`.
    virtual bool open(const std::string& where, const transport::LineFormat& format) = 0;
    virtual bool isOpen() const = 0;
    // Gives the line back; Failed (with errno) when the system reports an error at the close.
    virtual Result close() = 0;

    // What the user named the line by.
    virtual const std::string& where() const = 0;
    virtual OpenFailure openFailure() const = 0;
    virtual const std::string& openError() const = 0;

    // The descriptor to wait on: readable for bytes, writable for room, and a hang-up or error
    // for a line that went away (see isLost). -1 while closed.
    virtual int fd() const = 0;

    // One read of what is there now, up to the buffer's size: Done with the count, NotNow on an
    // empty line, Lost when the line went away.
    virtual Result read(std::span<std::uint8_t> into) = 0;
    // Queues what the line takes now for sending, without waiting: Done with how many bytes
    // were taken (maybe fewer than given), NotNow when none fit.
    virtual Result write(std::span<const std::uint8_t> bytes) = 0;

    // Sets the line's rate and framing; Failed with EINVAL for a format it cannot carry.
    virtual Result setFormat(const transport::LineFormat& format) = 0;
    // The rate and framing the line is set to now, as it reports them (baud 0 for a rate
    // outside the standard ones); none when it cannot tell.
    virtual std::optional<transport::LineFormat> format() const = 0;
    // Blocks until everything written has left (at most the time the queued bytes take on the
    // line); NotNow when a signal came first.
    virtual Result drain() = 0;
    // Throws away what was received and not yet read.
    virtual Result discardInput() = 0;
    // Throws away what was taken for sending and has not left yet. A stream that hands its
    // bytes to a connection (a socket) cannot take back what the system has taken: for it there
    // is nothing to throw away, and the default says Done.
    virtual Result discardOutput() { return {}; }

    // Asks the line to wake a waiter on fd() only once `count` bytes (1 or more) have come,
    // instead of for every byte, so that a reply paced over the line costs one wake-up. A read
    // still takes whatever is there. A count beyond what the line can hold back is taken as the
    // most it can. False when the line cannot hold bytes back (the default: a waiter is then
    // woken for every arrival) or refuses.
    virtual bool setWakeCount(int count) {
        static_cast<void>(count);
        return false;
    }
    // Bytes that came and wait to be read, held back by the wake count; 0 when the line holds
    // nothing back or cannot tell (the default).
    virtual int pendingInput() const { return 0; }

    // Whether the events that a wait on fd() returned say the line went away.
    virtual bool isLost(short revents) const = 0;
    // The text that says the line went away, naming it.
    virtual std::string lostText() const = 0;
    // Asked of a line that went away: whether the far end turned this program away rather than
    // lost a line it had given, as a serial server that serves another client says so and closes
    // (over raw TCP its words may come after the open stopped listening for them). What the open
    // would have failed as (InUse when the words say the line is busy), or None; None from a line
    // that cannot tell (the default).
    virtual OpenFailure turnedAwayAs() const { return OpenFailure::None; }

    // Whether setFormat() changes the rate and framing the far end of the line runs at (a serial
    // device, a serial server that takes the COM-PORT-OPTION), rather than only recording them
    // for the timing (raw TCP: the server's line runs at the rate it was set to there). A scan at
    // several rates finds nothing on a line that says no, so it is refused before a byte is sent.
    virtual bool setsLineRate() const { return true; }
    // Whether the line carries the bus's own frames as they were on the wire (a serial device, a
    // serial server), rather than a MODBUS gateway's answers made into frames here: then a reply
    // names the unit it was asked of, not the device's own address, and a request to address 0
    // (a broadcast) is answered by nobody.
    virtual bool carriesBusFrames() const { return true; }
    // The gateway's answers dropped since the open as not the answer awaited (see
    // ModbusTcpStream); 0 on a line that carries the bus's frames.
    virtual std::uint64_t repliesDropped() const { return 0; }
    // The network's timing as measured on this line (round_trip.h): a line reached over the
    // network has one, which its own acknowledgements feed and to which the programs add every
    // answered request; a serial device of this machine has none (null).
    virtual RoundTrip* roundTrip() { return nullptr; }
    virtual const RoundTrip* roundTrip() const { return nullptr; }
    // What a reply takes beyond its time on the line and the device's turnaround before it can
    // be read here: nothing for a serial device of this machine; for a line reached over the
    // network, the allowance its round trip as measured gives (the server's forwarding delay
    // and the network's round trip, with room for their variation).
    virtual std::chrono::milliseconds replyAllowance() const {
        const RoundTrip* timing = roundTrip();
        return timing != nullptr ? timing->allowance() : std::chrono::milliseconds{0};
    }

    // Where a line on the network is connected: the address and port the open reached, as
    // "192.0.2.7:4001" or "[2001:db8::7]:4001", which a name with several addresses does not
    // tell. Empty for a local device and while closed.
    virtual std::string connectedAddress() const { return {}; }
    // Why the last setFormat() that failed failed, as a sentence naming the line ("HOST:PORT set
    // the rate to 9600 where the rate 4800 was asked"); empty where the errno says all.
    virtual std::string formatProblem() const { return {}; }

    // What may end the next open early (see OpenInterrupt).
    void setOpenInterrupt(OpenInterrupt interrupt) { interrupt_ = std::move(interrupt); }

protected:
    const OpenInterrupt& openInterrupt() const { return interrupt_; }

private:
    OpenInterrupt interrupt_;
};

} // namespace qv::transport
