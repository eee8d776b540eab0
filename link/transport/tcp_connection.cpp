#include "tcp_connection.h"

#include "line_timing.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::transport {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond the bytes' own time on the far line, what the server's acknowledgement of the last of
// them may take: a round trip across a slow network, with a retransmission or two.
constexpr std::chrono::milliseconds kSentMargin{1000};
// How often a wait for the send queue to empty looks again: the system gives no event for it.
constexpr std::chrono::milliseconds kSentLook{1};

// The errors of a receive or a send that say the connection is over.
bool IsEndError(int error) {
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETRESET:
        return true;
    default:
        return false;
    }
}

bool IsNotNow(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

Result Refusal(int error) {
    return {IsEndError(error) ? Status::Lost : Status::Failed, 0, error};
}

std::string ConnectErrorText(const std::string& hostPort, int error) {
    if (error == ECONNREFUSED) {
        return "the connection to " + hostPort + " was refused";
    }
    return "cannot connect to " + hostPort + ": " + std::strerror(error);
}

std::string SchemeForm(Scheme scheme) {
    return scheme == Scheme::Rfc2217 ? "rfc2217://HOST:PORT" : "tcp://HOST:PORT";
}

struct FreeAddresses {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// One attempt at one address: the connected socket, or -1 with the reason in `error`.
int ConnectTo(const addrinfo& address, const std::string& hostPort, std::chrono::milliseconds bound,
              std::string& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        error = "cannot make a socket for " + hostPort + ": " + std::strerror(errno);
        return -1;
    }
    auto giveUp = [&](std::string why) {
        error = std::move(why);
        ::close(fd); // a socket that never connected: nothing of ours is lost with it
        return -1;
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return giveUp(ConnectErrorText(hostPort, errno));
        }
        const auto deadline = Clock::now() + bound;
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, PollMilliseconds(deadline - Clock::now()))) < 0 &&
               errno == EINTR) {
        }
        if (ready < 0) {
            return giveUp(ConnectErrorText(hostPort, errno));
        }
        if (ready == 0) {
            return giveUp(hostPort + " did not answer within " + BoundText(bound));
        }
        int soError = 0;
        socklen_t size = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) {
            soError = errno;
        }
        if (soError != 0) {
            return giveUp(ConnectErrorText(hostPort, soError));
        }
    }
    // A request is a few bytes that must leave at once, not wait for more to fill a packet.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return giveUp("cannot set up the connection to " + hostPort + ": " + std::strerror(errno));
    }
    return fd;
}

} // namespace

std::string BoundText(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) {
        return std::to_string(bound.count() / 1000) + " s";
    }
    return std::to_string(bound.count()) + " ms";
}

int PollMilliseconds(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) {
        ::close(fd_); // the destructor closes without a word; close() reports
    }
}

bool TcpConnection::fail(std::string error) {
    failure_ = OpenFailure::CannotOpen;
    error_ = std::move(error);
    return false;
}

bool TcpConnection::connect(const std::string& where, Scheme scheme) {
    if (fd_ >= 0) {
        ::close(fd_); // reopening: what the old connection held is given up on purpose
        fd_ = -1;
    }
    where_ = where;
    hostPort_.clear();
    failure_ = OpenFailure::None;
    error_.clear();

    const EndpointParse parse = ParseEndpoint(where);
    if (!parse.ok) {
        return fail(parse.problem);
    }
    if (parse.endpoint.scheme != scheme) {
        return fail("a server must be named as " + SchemeForm(scheme) + " here (got '" + where +
                    "')");
    }
    const Endpoint& endpoint = parse.endpoint;
    hostPort_ = HostPort(endpoint);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
    if (resolved != 0) {
        const std::string reason =
            resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return fail("the host " + endpoint.host + " is not known: " + reason);
    }
    const std::unique_ptr<addrinfo, FreeAddresses> addresses(found);
    std::string error;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        fd_ = ConnectTo(*address, hostPort_, connectBound_, error);
        if (fd_ >= 0) {
            return true;
        }
    }
    return fail(error);
}

void TcpConnection::refuse(OpenFailure failure, std::string error) {
    if (fd_ >= 0) {
        ::close(fd_); // the open failed; its own message says why
        fd_ = -1;
    }
    failure_ = failure;
    error_ = std::move(error);
}

Result TcpConnection::close() {
    if (fd_ < 0) {
        return {};
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    return closed == 0 ? Result{} : Result{Status::Failed, 0, errno};
}

Result TcpConnection::receive(std::span<std::uint8_t> into) {
    if (fd_ < 0) {
        return {Status::Failed, 0, EBADF};
    }
    if (into.empty()) {
        return {};
    }
    const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
    if (got > 0) {
        // Acknowledge what came at once rather than after the system's delay (up to 40 ms). A
        // server that does not disable Nagle's algorithm holds a reply back until its previous
        // segment is acknowledged: ser2net answers a purge before a poll's reply, and with the
        // delayed acknowledgement a poll's round trip on loopback went from 3.5 ms to 43 ms. A
        // hint: a system that does not take it only answers slower, so its refusal is ignored.
        const int on = 1;
        static_cast<void>(::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on));
        return {Status::Done, static_cast<std::size_t>(got), 0};
    }
    if (got == 0) {
        return {Status::Lost, 0, 0}; // the server closed its end
    }
    return IsNotNow(errno) ? Result{Status::NotNow, 0, 0} : Refusal(errno);
}

Result TcpConnection::send(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        return {Status::Failed, 0, EBADF};
    }
    if (bytes.empty()) {
        return {};
    }
    // MSG_NOSIGNAL: a server that went away gives EPIPE, never a SIGPIPE that ends the program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
        return {Status::Done, static_cast<std::size_t>(sent), 0};
    }
    return IsNotNow(errno) ? Result{Status::NotNow, 0, 0} : Refusal(errno);
}

Result TcpConnection::receiveAll(const std::function<void(std::span<const std::uint8_t>)>& take) {
    std::uint8_t piece[4096];
    for (;;) {
        const Result got = receive(piece);
        if (got.status == Status::NotNow) {
            return {};
        }
        if (got.status != Status::Done) {
            return got;
        }
        take(std::span<const std::uint8_t>(piece, got.bytes));
    }
}

Result TcpConnection::waitSent(int baud) {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) {
        return {Status::Failed, 0, errno};
    }
    const auto deadline =
        Clock::now() + WireTime(static_cast<std::size_t>(queued), baud) + kSentMargin;
    while (queued > 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {Status::Failed, 0, ETIMEDOUT};
        }
        // No events asked for: only the connection's end wakes this wait before its time.
        pollfd p{fd_, 0, 0};
        const int woken =
            ::poll(&p, 1, PollMilliseconds(std::min<Clock::duration>(left, kSentLook)));
        if (woken < 0) {
            return errno == EINTR ? Result{Status::NotNow, 0, 0} : Result{Status::Failed, 0, errno};
        }
        if (woken > 0 && IsLost(p.revents)) {
            return {Status::Lost, 0, 0};
        }
        if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) {
            return {Status::Failed, 0, errno};
        }
    }
    return {};
}

bool TcpConnection::IsLost(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
}

std::string TcpConnection::lostText() const {
    return "the connection to " + hostPort_ + " was lost";
}

} // namespace qv::transport
