#include "delay_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A direction stops reading its source while more than this waits for delivery in it
// (1 MiB = 1024 * 1024 bytes), so that a reader that stalls holds the relay's memory bounded.
constexpr std::size_t kMaxHeld = 1024U * 1024U;
// What one read takes at most (64 KiB = 64 * 1024 bytes); a chunk is what one read gave.
constexpr std::size_t kReadSize = 64U * 1024U;

// What one read gave, and when it is to be delivered. No bytes: the source's close.
struct Chunk {
    Bytes bytes;
    Clock::time_point due;
};

// One way of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    Direction(int source, int destination, std::atomic<std::uint64_t>& counter)
        : from(source), to(destination), delivered(counter) {}

    bool wantsRead() const { return !sourceEnded && held <= kMaxHeld; }
    // Nothing more will go this way: the close was passed on, or the destination failed and
    // the source has ended.
    bool finished() const { return sourceEnded && chunks.empty() && (closeDelivered || failed); }

    int from;
    int to;
    std::atomic<std::uint64_t>& delivered;
    std::deque<Chunk> chunks;
    std::size_t held = 0;       // bytes in `chunks`
    std::size_t sentOfHead = 0; // of the first chunk, written already
    Clock::time_point lastDue{};
    bool sourceEnded = false;
    bool closeDelivered = false;
    bool failed = false;         // the destination refused a write: what comes is dropped
    bool waitingForRoom = false; // the destination's buffer was full at the last write
};

// A client and its own connection to the target. Both sockets are closed at destruction.
struct Connection {
    Connection(int clientFd, int targetFd, std::atomic<std::uint64_t>& toTarget,
               std::atomic<std::uint64_t>& toClient)
        : client(clientFd), target(targetFd), up(clientFd, targetFd, toTarget),
          down(targetFd, clientFd, toClient) {}
    ~Connection() {
        ::close(client);
        ::close(target);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool finished() const { return dropped || (up.finished() && down.finished()); }

    int client;
    int target;
    Direction up;   // client to target
    Direction down; // target to client
    bool connecting = true;
    bool dropped = false; // the target could not be reached: the client was closed at once
};

std::uint16_t ParsePort(const std::string& text, const std::string& target) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("not a port number in \"" + target + "\"");
    }
    const unsigned long port = std::stoul(text);
    if (port == 0 || port > 65535) {
        throw std::invalid_argument("port out of 1 to 65535 in \"" + target + "\"");
    }
    return static_cast<std::uint16_t>(port);
}

// The loopback address and port a target names; anything beyond loopback is refused, so that
// no test's traffic leaves the machine.
socklen_t ParseTarget(const std::string& target, sockaddr_storage& address) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("no port in \"" + target + "\" (HOST:PORT)");
    }
    const std::string host = target.substr(0, colon);
    const std::uint16_t port = ParsePort(target.substr(colon + 1), target);
    address = {};
    if (host == "[::1]") {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (host == "localhost") {
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
               (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        throw std::invalid_argument("not a loopback address in \"" + target +
                                    "\" (127.x.y.z, localhost or [::1])");
    }
    return sizeof a;
}

void CheckProfile(const DelayRelay::Profile& profile) {
    if (profile.oneWay.count() < 0) {
        throw std::invalid_argument("a negative latency");
    }
    if (!(profile.jitter >= 0 && profile.jitter <= 1)) {
        throw std::invalid_argument("jitter out of 0 to 1");
    }
}

void SetNoDelay(int fd) {
    // Each chunk leaves when it is due, not when the kernel has gathered enough to send; a
    // refusal only costs timing, never data.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Reads what the source has, once, and holds it (or drops it) by the profile.
class Holder {
public:
    explicit Holder(std::uint32_t seed) : seed_(seed), random_(seed) {}

    Clock::duration draw(const DelayRelay::Profile& profile) {
        if (profile.seed != seed_) {
            seed_ = profile.seed;
            random_.seed(seed_);
        }
        if (profile.jitter == 0) {
            return profile.oneWay;
        }
        std::uniform_real_distribution<double> factor(1 - profile.jitter, 1 + profile.jitter);
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::micro>(profile.oneWay.count() * factor(random_)));
    }

    void take(Direction& d, Clock::time_point now, const DelayRelay::Profile& profile,
              const std::atomic<bool>& frozen) {
        const ssize_t got = ::recv(d.from, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (got > 0) {
            // A network adds latency, not acknowledgements of its own: the relay is a TCP end
            // only because it has to be, so it acknowledges at once, as the far program (which
            // asks for it, see TcpConnection::receive) would. With the system's delayed
            // acknowledgement a server that keeps Nagle's algorithm (ser2net) held its next
            // small answer up to 40 ms for the relay, a delay no route would add.
            const int on = 1;
            (void)::setsockopt(d.from, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        if (got <= 0) {
            // A reset is passed on as a close: what was sent before it still arrives.
            d.sourceEnded = true;
            if (!d.failed) {
                hold(d, {}, now, profile);
            }
            return;
        }
        // Looked at after the read: bytes sent after freeze() returned are never held, even
        // when the loop woke for them before it saw the freeze.
        if (d.failed || frozen.load()) {
            return;
        }
        hold(d, Bytes(buffer_.begin(), buffer_.begin() + got), now, profile);
    }

private:
    void hold(Direction& d, Bytes bytes, Clock::time_point now,
              const DelayRelay::Profile& profile) {
        // Never before the chunk ahead of it: order is kept whatever the draws.
        const Clock::time_point due = std::max(now + draw(profile), d.lastDue);
        d.lastDue = due;
        d.held += bytes.size();
        d.chunks.push_back(Chunk{std::move(bytes), due});
    }

    std::uint32_t seed_;
    std::mt19937 random_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kReadSize);
};

// Writes what is due; stops at a full buffer (to be woken by room) or a failed destination.
void Deliver(Direction& d, Clock::time_point now) {
    while (!d.chunks.empty() && d.chunks.front().due <= now) {
        Chunk& head = d.chunks.front();
        if (head.bytes.empty()) {
            // The destination may have gone already; the close is passed on either way.
            (void)::shutdown(d.to, SHUT_WR);
            d.closeDelivered = true;
            d.chunks.pop_front();
            continue;
        }
        // Counted before they leave and corrected after, so that a test that has received
        // bytes never reads a count without them.
        const std::size_t left = head.bytes.size() - d.sentOfHead;
        d.delivered += left;
        const ssize_t sent =
            ::send(d.to, head.bytes.data() + d.sentOfHead, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        d.delivered -= left - static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.waitingForRoom = true;
                return;
            }
            d.failed = true;
            d.chunks.clear();
            d.held = 0;
            d.sentOfHead = 0;
            return;
        }
        d.sentOfHead += static_cast<std::size_t>(sent);
        if (d.sentOfHead == head.bytes.size()) {
            d.held -= head.bytes.size();
            d.sentOfHead = 0;
            d.chunks.pop_front();
        }
    }
}

// When the first chunk that can be written now is due; max() when none is.
Clock::time_point NextDue(const Direction& d, bool canWrite) {
    if (!canWrite || d.waitingForRoom || d.chunks.empty()) {
        return Clock::time_point::max();
    }
    return d.chunks.front().due;
}

} // namespace

DelayRelay::DelayRelay(const std::string& target, Profile profile) : profile_(profile) {
    CheckProfile(profile);
    targetSize_ = ParseTarget(target, target_);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        (wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("the relay cannot listen on 127.0.0.1: " + why);
    }
    port_ = ntohs(a.sin_port);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        ::close(listenFd_);
        ::close(wakeFd_);
        throw;
    }
}

DelayRelay::~DelayRelay() {
    stopping_ = true;
    wake();
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

void DelayRelay::setProfile(const Profile& profile) {
    CheckProfile(profile);
    {
        std::lock_guard lock(mutex_);
        profile_ = profile;
    }
    wake();
}

void DelayRelay::freeze() {
    frozen_ = true;
    wake();
}

void DelayRelay::thaw() {
    frozen_ = false;
    wake();
}

void DelayRelay::wake() {
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) != sizeof one) {
        // Only a full counter refuses (never, at 2^64 - 2), and it already wakes the thread.
    }
}

void DelayRelay::run() {
    Holder holder([this] {
        std::lock_guard lock(mutex_);
        return profile_.seed;
    }());
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> polled;

    while (!stopping_) {
        const bool frozen = frozen_;
        polled.clear();
        polled.push_back({wakeFd_, POLLIN, 0});
        polled.push_back({frozen ? -1 : listenFd_, POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (const auto& c : connections) {
            short clientEvents = 0;
            short targetEvents = 0;
            if (c->up.wantsRead()) {
                clientEvents |= POLLIN;
            }
            if (c->connecting) {
                targetEvents |= POLLOUT;
            } else if (c->down.wantsRead()) {
                targetEvents |= POLLIN;
            }
            if (!frozen) {
                if (c->down.waitingForRoom) {
                    clientEvents |= POLLOUT;
                }
                if (c->up.waitingForRoom) {
                    targetEvents |= POLLOUT;
                }
                next = std::min({next, NextDue(c->up, !c->connecting), NextDue(c->down, true)});
            }
            // A socket with nothing asked of it is left out, so that a hang-up it reports
            // cannot wake the loop without end.
            polled.push_back({clientEvents != 0 ? c->client : -1, clientEvents, 0});
            polled.push_back({targetEvents != 0 ? c->target : -1, targetEvents, 0});
        }

        timespec wait{};
        const timespec* timeout = nullptr;
        if (next != Clock::time_point::max()) {
            const auto left = std::max(Clock::duration::zero(), next - Clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            wait.tv_sec = static_cast<time_t>(seconds.count());
            wait.tv_nsec = static_cast<long>(
                std::chrono::ceil<std::chrono::nanoseconds>(left - seconds).count());
            timeout = &wait;
        }
        if (::ppoll(polled.data(), polled.size(), timeout, nullptr) < 0 && errno != EINTR) {
            break; // never on valid descriptors; the destructor closes what is open
        }
        if (stopping_) {
            break;
        }
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            if (::read(wakeFd_, &count, sizeof count) != sizeof count) {
                // Nothing to take: another wake already did; the loop looks at everything anyway.
            }
        }

        const auto now = Clock::now();
        Profile profile;
        {
            std::lock_guard lock(mutex_);
            profile = profile_;
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = *connections[i];
            const short clientEvents = polled[2 + 2 * i].revents;
            const short targetEvents = polled[3 + 2 * i].revents;
            if (c.connecting && targetEvents != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                if (::getsockopt(c.target, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                    error != 0) {
                    c.dropped = true;
                    continue;
                }
                c.connecting = false;
            }
            if (clientEvents != 0 && c.up.wantsRead()) {
                holder.take(c.up, now, profile, frozen_);
            }
            if (!c.connecting && targetEvents != 0 && c.down.wantsRead()) {
                holder.take(c.down, now, profile, frozen_);
            }
            if (clientEvents & (POLLOUT | POLLERR | POLLHUP)) {
                c.down.waitingForRoom = false;
            }
            if (!c.connecting && (targetEvents & (POLLOUT | POLLERR | POLLHUP))) {
                c.up.waitingForRoom = false;
            }
            if (!frozen_) {
                if (!c.connecting && !c.up.waitingForRoom) {
                    Deliver(c.up, Clock::now());
                }
                if (!c.down.waitingForRoom) {
                    Deliver(c.down, Clock::now());
                }
            }
        }
        std::erase_if(connections, [](const auto& c) { return c->finished(); });

        if (polled[1].revents != 0 && !frozen_) {
            for (;;) {
                const int client =
                    ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) {
                    break; // nothing more waiting (or a client gone before it was taken)
                }
                ++connections_;
                const int target =
                    ::socket(target_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (target < 0) {
                    ::close(client);
                    continue;
                }
                SetNoDelay(client);
                SetNoDelay(target);
                auto c =
                    std::make_unique<Connection>(client, target, bytesToTarget_, bytesToClients_);
                if (::connect(target, reinterpret_cast<const sockaddr*>(&target_), targetSize_) ==
                    0) {
                    c->connecting = false;
                } else if (errno != EINPROGRESS) {
                    continue; // refused: the client is closed at once, as the target was
                }
                connections.push_back(std::move(c));
            }
        }
    }
}

} // namespace qv::test
