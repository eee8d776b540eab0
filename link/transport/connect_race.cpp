/*
 * Races non-blocking TCP connects over a server's addresses and hands back one connected socket,
 * or how the race ended without one. Each pass of the loop in ConnectFirst gives up, starts one
 * attempt, or waits on the pending sockets and sorts out those that woke. The pending attempts,
 * the next address and the time it is due are locals, so nothing outlasts a call. Each socket made
 * here is closed before the return, except the one handed over in the outcome.
 */
#include "connect_race.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <vector>

namespace qv::transport {
namespace {

using Clock = std::chrono::steady_clock;

std::string ConnectErrorText(const std::string& hostPort, int error) {
    if (error == ECONNREFUSED) {
        return "the connection to " + hostPort + " was refused";
    }
    return "cannot connect to " + hostPort + ": " + std::strerror(error);
}

// The addresses in the order they are tried: the families take turns, the first address's first.
std::vector<SocketAddress> Interleaved(std::span<const SocketAddress> addresses) {
    // front() below is undefined on an empty span.
    if (addresses.empty()) {
        return {};
    }
    const int first = addresses.front().family();
    std::vector<SocketAddress> same;
    std::vector<SocketAddress> other;
    for (const SocketAddress& address : addresses) {
        (address.family() == first ? same : other).push_back(address);
    }
    std::vector<SocketAddress> order;
    // Running to the longer length keeps the leftovers of the bigger family: a, b, c of one and x
    // of the other give a, x, b, c.
    for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
        if (i < same.size()) {
            order.push_back(same[i]);
        }
        if (i < other.size()) {
            order.push_back(other[i]);
        }
    }
    return order;
}

// A connect still in progress; index counts in the interleaved order, not in the caller's span.
struct Attempt {
    int fd = -1;
    std::size_t index = 0;
};

// The attempts that lost, and the sockets that never connected: nothing of ours is lost with
// them, so their close is not checked.
void CloseAll(std::vector<Attempt>& attempts) {
    for (const Attempt& attempt : attempts) {
        ::close(attempt.fd);
    }
    attempts.clear();
}

} // namespace

RaceOutcome ConnectFirst(std::span<const SocketAddress> addresses, const std::string& hostPort,
                         Clock::time_point deadline, const OpenInterrupt& interrupt,
                         std::chrono::milliseconds stagger) {
    const std::vector<SocketAddress> order = Interleaved(addresses);
    std::vector<Attempt> running;
    std::size_t next = 0;
    auto nextStart = Clock::now();
    // Reported only when there is no address at all, since each failed attempt writes its own text
    // over it.
    std::string lastProblem = "the host behind " + hostPort + " has no address";
    RaceOutcome outcome;

    // A request is a few bytes that must leave at once, not wait for more to fill a packet.
    auto setUp = [&](int fd) {
        const int on = 1;
        // A failure here counts as a failed attempt: the socket is closed and the race goes on.
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            lastProblem =
                "cannot set up the connection to " + hostPort + ": " + std::strerror(errno);
            return false;
        }
        return true;
    };

    for (;;) {
        // Tested before the deadline, so a race that has run out of addresses reports its reason
        // even when time is up too.
        if (running.empty() && next == order.size()) {
            outcome.ended = OpenWait::Failed;
            outcome.problem = lastProblem;
            return outcome;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            CloseAll(running);
            outcome.ended = OpenWait::TimedOut;
            return outcome;
        }
        // With three addresses and a 250 ms stagger, silent ones start at 0, 250 and 500 ms; if
        // the first is refused at 40 ms, the second starts then and the third at 290.
        if (next < order.size() && (running.empty() || now >= nextStart)) {
            const std::size_t index = next++;
            nextStart = now + stagger;
            const SocketAddress& address = order[index];
            const int fd =
                ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                lastProblem = "cannot make a socket for " + hostPort + ": " + std::strerror(errno);
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) ==
                0) {
                if (setUp(fd)) {
                    CloseAll(running);
                    outcome.ended = OpenWait::Ready;
                    outcome.fd = fd;
                    outcome.reached = address;
                    return outcome;
                }
                ::close(fd);
                continue;
            }
            if (errno != EINPROGRESS) {
                lastProblem = ConnectErrorText(hostPort, errno);
                ::close(fd);
                continue;
            }
            running.push_back({fd, index});
            continue;
        }

        // Built in the order of running, so that waits[i] answers for running[i] below.
        std::vector<pollfd> waits;
        for (const Attempt& attempt : running) {
            waits.push_back({attempt.fd, POLLOUT, 0});
        }
        // With no address left to start, only the deadline bounds the wait.
        const auto until = next < order.size() ? std::min(deadline, nextStart) : deadline;
        const OpenWait waited = WaitForOpen(waits, until, interrupt);
        if (waited == OpenWait::Stopped || waited == OpenWait::Failed) {
            // Saved before CloseAll, whose close calls may change errno.
            const int error = errno;
            CloseAll(running);
            outcome.ended = waited;
            outcome.problem = ConnectErrorText(hostPort, error);
            return outcome;
        }
        if (waited == OpenWait::TimedOut) {
            continue; // the next attempt is due, or the deadline passed: the loop's top says
        }
        std::vector<Attempt> still;
        for (std::size_t i = 0; i < running.size(); ++i) {
            const Attempt& attempt = running[i];
            if (waits[i].revents == 0) {
                still.push_back(attempt);
                continue;
            }
            // Waking says only that the connect has ended; SO_ERROR says whether it succeeded.
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
            // If several connect in the same pass, the earliest started that can be set up wins,
            // and the later ones are closed below.
            if (error == 0 && outcome.fd < 0 && setUp(attempt.fd)) {
                outcome.fd = attempt.fd;
                outcome.reached = order[attempt.index];
                continue;
            }
            // With error 0 the reason is already in lastProblem from setUp, or the race is won and
            // none is needed.
            if (error != 0) {
                lastProblem = ConnectErrorText(hostPort, error);
            }
            ::close(attempt.fd);
            // A failed attempt makes way for the next address at once.
            nextStart = Clock::now();
        }
        running = std::move(still);
        // The winner was left out of still, so CloseAll cannot close it.
        if (outcome.fd >= 0) {
            CloseAll(running);
            outcome.ended = OpenWait::Ready;
            return outcome;
        }
    }
}

} // namespace qv::transport
