#include "listening_socket.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace qv::sim {
namespace {

// Connections the system completes before the simulator takes them: it takes them at every
// wake-up, so this only has to hold a burst between two.
constexpr int kBacklog = 16;

// The port a listener was given, from its address.
std::uint16_t PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// HOST:PORT of a peer, in numbers, for the log.
std::string PeerName(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    transport::Endpoint peer;
    peer.host = host;
    peer.port = static_cast<std::uint16_t>(std::stoi(port));
    return transport::HostPort(peer);
}

// Errors of accept() that say the listener itself cannot go on, rather than that one
// connection went wrong before it was taken.
bool IsListenerFailure(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
           error == EBADF || error == EINVAL || error == ENOTSOCK;
}

} // namespace

ListeningSocket::~ListeningSocket() {
    close();
}

bool ListeningSocket::open(const std::string& where) {
    close();
    error_.clear();
    const transport::EndpointParse parse =
        transport::ParseEndpoint(where, transport::EndpointUse::Listen);
    if (!parse.ok) {
        error_ = "cannot listen: " + parse.problem;
        return false;
    }
    endpoint_ = parse.endpoint;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint_.port);
    if (const int error = getaddrinfo(endpoint_.host.c_str(), port.c_str(), &hints, &found);
        error != 0) {
        error_ = "cannot listen on " + where + ": " + gai_strerror(error);
        return false;
    }
    // The first address of the host that can be bound is the one served.
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // A simulator started again at once must get its port back, not wait for the old
        // connections' TIME_WAIT.
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
            fd_ = fd;
        } else {
            lastError = errno;
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        error_ = "cannot listen on " + where + ": " + std::strerror(lastError);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        error_ = "cannot listen on " + where + ": " + std::strerror(errno);
        close();
        return false;
    }
    endpoint_.port = PortOf(bound);
    return true;
}

bool ListeningSocket::accept(Caller& caller) {
    caller = {};
    while (true) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            caller = {fd, PeerName(peer, length)};
            return true;
        }
        if (IsListenerFailure(errno)) {
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        // A connection reset before it was taken, a signal: the next one.
    }
}

int ListeningSocket::close() {
    if (fd_ < 0) {
        return 0;
    }
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

} // namespace qv::sim
