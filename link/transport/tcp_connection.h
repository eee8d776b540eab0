#pragma once

#include "byte_stream.h"
#include "endpoint.h"
#include "round_trip.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::transport {

// How long the whole open of a serial server's connection may take: the lookup of its name and
// the attempts at every address it has, together. A server on the local network answers within
// milliseconds and one across the internet within a second; a name server answers within a
// second too, but the resolver gives a silent one 5 s (its default time-out) before it asks the
// next. 8 s = that 5 s, then a second name server's answer and the connect with room to spare;
// the addresses are tried 250 ms apart (kAttemptStagger), so a dozen that drop the attempt
// before the good one still fit. A host that is down drops the attempt silently and would
// otherwise hold the program for the system's two minutes, a name server that never answers for
// the resolver's tries (10 s and more).
inline constexpr std::chrono::milliseconds kOpenBound{8000};

// The most one discard of what came drops: 64 KiB = 16 receives of 4 KiB, more than five
// seconds of the fastest line the sensor runs at (115200 baud, 11.5 KB/s) and far more than a
// stale reply, while one call stays well under a millisecond's work. A server that sends
// without end is met by a bounded discard, never by one that lasts as long as the server.
inline constexpr std::size_t kDiscardBound = 64 * 1024;

// Beyond the bytes' own time on the far line, what the server's acknowledgement of the last of
// them may take: a round trip across a slow network, with a retransmission or two.
inline constexpr std::chrono::milliseconds kSentMargin{1000};

// How long a server may leave the connection without a sign of life before it is taken for
// gone (a mast's modem that restarted, a NAT that forgot the connection: neither closes it):
// TCP keepalive probes the idle connection after 10 s, then every 5 s, and gives up after 3
// unanswered probes (10 + 3 x 5 = 25 s); data sent and not acknowledged for 25 s
// (TCP_USER_TIMEOUT) ends it the same way. Both end the connection with ETIMEDOUT, which reads as
// a lost line. A cellular link that stalls for a few seconds comes back well within it.
inline constexpr std::chrono::seconds kKeepAliveIdle{10};
inline constexpr std::chrono::seconds kKeepAliveInterval{5};
inline constexpr int kKeepAliveProbes = 3;
inline constexpr std::chrono::seconds kUnacknowledgedBound{kKeepAliveIdle +
                                                           kKeepAliveProbes * kKeepAliveInterval};
static_assert(kUnacknowledgedBound == std::chrono::seconds(25));

// What a serial server says when it turns a client away: ser2net answers a client beyond the one
// it serves with a line of text ("Port already in use\r\n") and closes. 200 bytes hold such a line
// with room to spare; more is not kept, whatever a server sends.
inline constexpr std::size_t kPartingWordsBound = 200;

// How long a raw TCP open listens, after the connect, for a server that turns the client away
// (see TcpConnection::listenForParting): the server learns of the connection half a round trip
// after the connect returns and its words take the other half, so one round trip as the
// handshake measured it, doubled for its variation, plus 50 ms for the server's own scheduling
// (ser2net answered within 1 ms on loopback, a loaded machine may take tens of them to wake it);
// at most 200 ms, so that a server across a slow
// network does not hold every open for long. A server whose words come later is still told at
// the first read that finds the connection closed (lostText).
inline constexpr std::chrono::milliseconds kPartingWaitFloor{50};
inline constexpr std::chrono::milliseconds kPartingWaitCeiling{200};

// A bound as a message gives it: "5 s", or "250 ms" for one that is not whole seconds.
std::string BoundText(std::chrono::milliseconds bound);
// What is left until a deadline as poll() takes it: whole milliseconds, rounded up, never
// below 0.
int PollMilliseconds(std::chrono::steady_clock::duration left);

// One TCP connection to a serial server, as both network streams use it: connected within one
// bound for the name's lookup and every address together (the lookup on a thread of its own,
// the addresses raced as connect_race.h says, every wait ended by the open's interrupt), then
// read and written without blocking. The errors that say the connection ended are Lost; a
// closed peer never raises SIGPIPE. Closing is checked; the destructor closes without a word.
class TcpConnection {
public:
    explicit TcpConnection(std::chrono::milliseconds openBound = kOpenBound,
                           std::chrono::milliseconds sentMargin = kSentMargin)
        : openBound_(openBound), sentMargin_(sentMargin) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to the server that `where` names, which must be of the scheme; closes what was
    // open before. False with failure() and error() saying why, naming HOST:PORT (or, for a
    // `where` that names no server of the scheme, what is wrong with it); Interrupted when the
    // interrupt said to stop in one of the waits.
    bool connect(const std::string& where, Scheme scheme, const OpenInterrupt& interrupt = {});
    bool isOpen() const { return fd_ >= 0; }
    Result close();

    // Closes the connection (without a word) and records why the open failed: for what a
    // stream finds wrong after the connection was made.
    void refuse(OpenFailure failure, std::string error);

    // The line's bytes that came since the connect, as the stream decoded them: the first
    // kPartingWordsBound are kept, to tell a server that turned this client away.
    void hear(std::span<const std::uint8_t> bytes);
    // When the server turned this client away: what the open failed as (InUse when its words say
    // the line is busy, else CannotOpen) and the sentence that says so, quoting the server. None
    // when what came since the connect is not a line of text (a sensor's reply, nothing).
    struct Parting {
        OpenFailure failure = OpenFailure::CannotOpen;
        std::string text;
    };
    std::optional<Parting> parting() const;
    // The parting's failure, or None when the server said nothing that turned the client away.
    OpenFailure turnedAwayAs() const;
    // Raw TCP: listens for a short while (kPartingWaitFloor to kPartingWaitCeiling) after the
    // connect for a server that says a line of text and closes, and refuses the open with its
    // words if it does (false). The bytes stay in the socket for the reader otherwise.
    bool listenForParting(const OpenInterrupt& interrupt);

    const std::string& where() const { return where_; }
    // HOST:PORT as the user wrote it (an IPv4 address's zero-padded parts read as decimal);
    // empty before a connect.
    const std::string& hostPort() const { return hostPort_; }
    // The address and port the connection reached ("127.0.0.1:4001"); empty while closed.
    std::string connectedAddress() const { return fd_ >= 0 ? connectedAddress_ : std::string(); }
    OpenFailure failure() const { return failure_; }
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }

    // The network's timing as measured on this connection: seeded at the connect with the
    // system's own estimate, then fed by the stream and the programs. Kept over a reconnect to
    // the same server, forgotten for another.
    RoundTrip& roundTrip() { return roundTrip_; }
    const RoundTrip& roundTrip() const { return roundTrip_; }

    // One receive of what is there now: Done with the count, NotNow when nothing is there,
    // Lost at the server's close or a reset.
    Result receive(std::span<std::uint8_t> into);
    // One send of as much as the socket takes now.
    Result send(std::span<const std::uint8_t> bytes);
    // Hands what the socket holds now to `take`, in pieces of at most 4 KiB, without waiting and
    // at most `bound` bytes in all: Done when the socket is empty or the bound is reached (a
    // server that keeps sending leaves the rest for the next call), Lost when the server closed
    // meanwhile. Nothing is kept here.
    Result receiveNow(std::size_t bound,
                      const std::function<void(std::span<const std::uint8_t>)>& take);
    // Waits until the server has acknowledged everything sent (the socket's send queue is
    // empty), at most the queued bytes' time on a line at `baud` plus the margin for the network
    // the constructor was given:
    // Done, NotNow when a signal came first, Lost when the connection ended meanwhile, Failed
    // with ETIMEDOUT at the bound (a server that takes nothing more).
    Result waitSent(int baud);

    // Whether the events of a wait on fd() say the connection ended: a reset at once (an error
    // and a hang-up), a close by the server when the wait asked for POLLRDHUP (otherwise the
    // close shows as readable, and the read that follows says Lost).
    static bool IsLost(short revents);
    // "the connection to HOST:PORT was lost", or the parting's sentence when the server turned
    // this client away.
    std::string lostText() const;

private:
    bool fail(std::string error);
    bool stopped();
    void watchForSilence();
    void learnKernelRoundTrip();

    std::chrono::milliseconds openBound_;
    std::chrono::milliseconds sentMargin_;
    int fd_ = -1;
    std::string connectedAddress_;
    std::string where_;
    std::string hostPort_;
    OpenFailure failure_ = OpenFailure::None;
    std::string error_;
    RoundTrip roundTrip_;
    std::vector<std::uint8_t> heard_; // the first bytes since the connect (hear)
    bool heardMore_ = false;          // and more came than were kept
};

} // namespace qv::transport
