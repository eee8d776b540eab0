#pragma once

#include "byte_stream.h"
#include "open_wait.h"
#include "socket_address.h"

#include <chrono>
#include <span>
#include <string>

namespace qv::transport {

// How long an attempt at one address of a server is given alone before the next address is
// tried beside it: RFC 8305's connection attempt delay, its recommended 250 ms. A server on the
// local network accepts within milliseconds, so the next attempt starts only for an address
// that drops the attempt (a host that is down, a route that leads nowhere); four such addresses
// before the good one cost a second, not four connect bounds.
inline constexpr std::chrono::milliseconds kAttemptStagger{250};

// How a race of connection attempts ended.
struct RaceOutcome {
    OpenWait ended = OpenWait::Failed; // Ready: connected; TimedOut, Stopped, or Failed when
                                       // every address refused
    int fd = -1;                       // the connected socket, the caller's to close
    SocketAddress reached;             // the address it reached
    std::string problem;               // for Failed: why, naming HOST:PORT
};

// Connects to the first of the addresses that accepts, in the manner of RFC 8305: the
// addresses taken in turn with the families interleaved (the first address's family first), the
// next attempt started `stagger` after the one before while the earlier ones keep running (at
// once when an attempt fails), the first to connect kept and the others closed. Every wait is
// WaitForOpen's, so the interrupt's signals and the deadline end it. The socket is
// non-blocking, and sends small writes at once (TCP_NODELAY).
RaceOutcome ConnectFirst(std::span<const SocketAddress> addresses, const std::string& hostPort,
                         std::chrono::steady_clock::time_point deadline,
                         const OpenInterrupt& interrupt,
                         std::chrono::milliseconds stagger = kAttemptStagger);

} // namespace qv::transport
