/*
 * Opens a blocking TCP socket to the host and port of a URL and moves raw bytes over it, with no
 * Telnet handling even for an rfc2217 URL. The constructor either leaves a connected descriptor in
 * fd_ or throws, and the other methods work on that descriptor until reset() or the destructor
 * closes it. Timed calls fix one deadline at the start and wait in poll for what is left of it, so
 * many small transfers cannot stretch the limit.
 */
#include "net_line.h"

#include "endpoint.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left waits 1 ms rather than spinning on zero timeouts. A passed deadline
// gives 0, since poll takes a negative timeout as endless.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

NetLine::NetLine(const std::string& url) {
    const transport::EndpointParse parse = transport::ParseEndpoint(url);
    if (!parse.ok || parse.endpoint.scheme == transport::Scheme::Device) {
        throw std::runtime_error("not a server's URL: " + url);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(parse.endpoint.port);
    if (getaddrinfo(parse.endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) {
        throw std::runtime_error("cannot resolve " + url);
    }
    // Tries the resolved addresses in order and stops at the first that connects, as fd_ is then
    // no longer negative.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to " + url + ": " + std::strerror(errno));
    }
}

NetLine::~NetLine() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void NetLine::send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ADD_FAILURE() << "the request could not be sent: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::size_t NetLine::sendWhileTaken(std::span<const std::uint8_t> bytes,
                                    std::chrono::milliseconds limit) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + limit;
    while (done < bytes.size() && Clock::now() < deadline) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, RemainingMs(deadline)) < 0 && errno != EINTR) {
            break;
        }
        // After a timeout or an interrupted poll revents is still 0, so the loop goes on to its
        // deadline check.
        if ((p.revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        // The socket itself blocks; without MSG_DONTWAIT a large block could wait for room past
        // the limit.
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return done;
}

// On a timeout the bytes so far are returned, and a result may run past what `done` asked for,
// since up to 256 bytes are taken at once.
Bytes NetLine::readUntil(const std::function<bool(const Bytes&)>& done,
                         std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = Clock::now() + limit;
    while (!done(out)) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        std::uint8_t buf[256];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // Zero is an orderly end, a negative value an error such as a reset; a timeout leaves
        // closedByServer_ untouched.
        if (n <= 0) {
            closedByServer_ = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes NetLine::read(std::size_t want, std::chrono::milliseconds limit) {
    return readUntil([want](const Bytes& got) { return got.size() >= want; }, limit);
}

Bytes NetLine::transact(std::span<const std::uint8_t> request, std::size_t want) {
    send(request);
    return read(want);
}

std::string NetLine::localAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        throw std::runtime_error("this end's address is not known");
    }
    transport::Endpoint self;
    self.host = host;
    self.port = static_cast<std::uint16_t>(std::stoi(port));
    return transport::HostPort(self);
}

void NetLine::reset() {
    // Lingering for zero seconds makes the close drop unsent data and send a reset, so it must be
    // set first.
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may since belong to something
    // else.
    fd_ = -1;
}

} // namespace qv::test
