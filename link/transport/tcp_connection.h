#pragma once

#include "byte_stream.h"
#include "endpoint.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qv::transport {

// How long one address of a serial server is given to accept the connection: a server on the
// local network answers within milliseconds, one across the internet within a second; a host
// that is down drops the attempt silently and would otherwise hold the program for the system's
// two minutes.
inline constexpr std::chrono::milliseconds kConnectBound{5000};

// What a reply over the network takes beyond its time on the far line: the serial server's
// forwarding delay (it gathers the line's bytes for a few characters' silence before it sends
// them on) plus the network's round trip. Measured with ser2net 4.3.11 on loopback in front of
// the simulator on a pseudo-terminal at 9600 baud, median of 200 polls: 3.6 ms through ser2net,
// raw and RFC 2217 alike, against 0.2 ms on the pseudo-terminal itself. 150 ms leaves room for
// a busy server and a network across buildings or a VPN without making a scan of a silent bus
// crawl.
inline constexpr std::chrono::milliseconds kNetworkReplyAllowance{150};

// A bound as a message gives it: "5 s", or "250 ms" for one that is not whole seconds.
std::string BoundText(std::chrono::milliseconds bound);
// What is left until a deadline as poll() takes it: whole milliseconds, rounded up, never
// below 0.
int PollMilliseconds(std::chrono::steady_clock::duration left);

// One TCP connection to a serial server, as both network streams use it: connected without
// blocking for longer than a bound, to each address the host's name resolves to in turn, then
// read and written without blocking. The errors that say the connection ended are Lost; a
// closed peer never raises SIGPIPE. Closing is checked; the destructor closes without a word.
class TcpConnection {
public:
    explicit TcpConnection(std::chrono::milliseconds connectBound = kConnectBound)
        : connectBound_(connectBound) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to the server that `where` names, which must be of the scheme; closes what was
    // open before. False with failure() and error() saying why, naming HOST:PORT (or, for a
    // `where` that names no server of the scheme, what is wrong with it).
    bool connect(const std::string& where, Scheme scheme);
    bool isOpen() const { return fd_ >= 0; }
    Result close();

    // Closes the connection (without a word) and records why the open failed: for what a
    // stream finds wrong after the connection was made.
    void refuse(OpenFailure failure, std::string error);

    const std::string& where() const { return where_; }
    // HOST:PORT as the user wrote it; empty before a connect.
    const std::string& hostPort() const { return hostPort_; }
    OpenFailure failure() const { return failure_; }
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }

    // One receive of what is there now: Done with the count, NotNow when nothing is there,
    // Lost at the server's close or a reset.
    Result receive(std::span<std::uint8_t> into);
    // One send of as much as the socket takes now.
    Result send(std::span<const std::uint8_t> bytes);
    // Hands everything the socket holds now to `take`, in pieces, without waiting: Done when
    // it is empty, Lost when the server closed meanwhile.
    Result receiveAll(const std::function<void(std::span<const std::uint8_t>)>& take);
    // Waits until the server has acknowledged everything sent (the socket's send queue is
    // empty), at most the queued bytes' time on a line at `baud` plus a margin for the network:
    // Done, NotNow when a signal came first, Lost when the connection ended meanwhile, Failed
    // with ETIMEDOUT at the bound (a server that takes nothing more).
    Result waitSent(int baud);

    // Whether the events of a wait on fd() say the connection ended: a reset at once (an error
    // and a hang-up), a close by the server when the wait asked for POLLRDHUP (otherwise the
    // close shows as readable, and the read that follows says Lost).
    static bool IsLost(short revents);
    // "the connection to HOST:PORT was lost"
    std::string lostText() const;

private:
    bool fail(std::string error);

    std::chrono::milliseconds connectBound_;
    int fd_ = -1;
    std::string where_;
    std::string hostPort_;
    OpenFailure failure_ = OpenFailure::None;
    std::string error_;
};

} // namespace qv::transport
