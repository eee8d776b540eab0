/*
 * Gives tests TCP endpoints on ports the system picks, and loops that move bytes through a stream
 * or a bare socket. Both endpoint classes bind to port 0 and read the chosen port back with
 * getsockname, then hold the descriptor until destruction; one listens, the other only keeps its
 * port bound. The stream loops try the transfer first and poll only on NotNow, while the socket
 * reader polls before each recv. These three loops fix one deadline at the start, so repeated
 * waits share a single bound.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives a wait of 1 ms and not a busy loop of zero waits. A deadline
// already past gives 0, because poll takes a negative timeout as wait for ever.
int LeftMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// A colon selects IPv6. Each failure returns before fd_ is assigned, and the constructor does not
// throw.
Listener::Listener(const std::string& address, int backlog) {
    ipv6_ = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (ipv6_) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1) {
            return;
        }
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
            return;
        }
        size = sizeof a;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        ::close(fd);
        return;
    }
    // getsockname has overwritten the storage, whose port was 0 for bind, with the port in network
    // byte order.
    port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                        : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    fd_ = fd;
}

Listener::~Listener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Uses the family's loopback address, not the one given to the constructor; IPv6 needs the
// brackets to set its colons apart from the port's.
std::string Listener::hostPort() const {
    return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Returns -1 on timeout or failure. The accepted socket is a blocking one, and the caller has to
// close it.
int Listener::accept(std::chrono::milliseconds bound) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) {
        return -1;
    }
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

ReservedPort::ReservedPort(Sharing sharing) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // Linux lets a second socket bind a port only when both set SO_REUSEADDR and neither
    // listens; a bind to port 0 never picks a port that is held, shared or not.
    if (fd_ < 0 ||
        (sharing == Sharing::Server &&
         ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        // Taken before close, which may change errno. The close is needed here because a
        // constructor that throws gets no destructor call.
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("no loopback port to hold: " + why);
    }
    port_ = ntohs(a.sin_port);
}

ReservedPort::~ReservedPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The result can hold POLLHUP or POLLERR without their being asked for; 0 stands for both a
// timeout and a failed poll.
short AwaitEvents(const transport::ByteStream& stream, short events,
                  std::chrono::milliseconds bound) {
    pollfd p{stream.fd(), events, 0};
    return ::poll(&p, 1, static_cast<int>(bound.count())) > 0 ? p.revents : 0;
}

// May return more than `want`, as each read takes up to 256 bytes: want 1 can yield 256. On a
// short result, `last` tells a timeout (NotNow) from another end.
Received ReadFromStream(transport::ByteStream& stream, std::size_t want,
                        std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    Received received;
    std::uint8_t buffer[256];
    while (received.bytes.size() < want) {
        const transport::Result got = stream.read(buffer);
        received.last = got.status;
        if (got.status == transport::Status::Done) {
            received.bytes.insert(received.bytes.end(), buffer, buffer + got.bytes);
            continue;
        }
        if (got.status != transport::Status::NotNow) {
            break;
        }
        pollfd p{stream.fd(), POLLIN, 0};
        if (::poll(&p, 1, LeftMs(deadline)) <= 0) {
            break;
        }
    }
    return received;
}

// The result is that of the last write, so its `bytes` is not the total; NotNow means the wait
// ended with part of the data possibly sent.
transport::Result WriteToStream(transport::ByteStream& stream,
                                const std::vector<std::uint8_t>& bytes,
                                std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::size_t done = 0;
    transport::Result written;
    while (done < bytes.size()) {
        written = stream.write(std::span<const std::uint8_t>(bytes).subspan(done));
        if (written.status == transport::Status::Done) {
            done += written.bytes;
            continue;
        }
        if (written.status != transport::Status::NotNow) {
            return written;
        }
        pollfd p{stream.fd(), POLLOUT, 0};
        if (::poll(&p, 1, LeftMs(deadline)) <= 0) {
            return written;
        }
    }
    return written;
}

std::vector<std::uint8_t> ReadFromSocket(int fd, std::size_t want,
                                         std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[256];
    while (bytes.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, LeftMs(deadline)) <= 0) {
            break;
        }
        // MSG_DONTWAIT keeps a blocking socket from stalling past the deadline if the readiness
        // poll saw is gone; EAGAIN then leads back to poll.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Has no time bound: a blocking socket waits while the peer's buffers are full. MSG_NOSIGNAL turns
// a closed peer into a false result instead of a SIGPIPE that would end the test process.
bool WriteToSocket(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace qv::test
