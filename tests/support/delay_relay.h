#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace qv::test {

// A TCP relay on loopback that holds every chunk for a network's one-way latency, in each
// direction, as a cellular link or a VPN in front of a serial server does: a test or a benchmark
// puts it in front of the simulator's listener or a real ser2net and points the client at it.
// Each client that connects gets a connection of its own to the target, opened at once. Order is
// kept in each direction (a chunk is never delivered before the one before it), and a close,
// whole or half, follows the data sent before it. freeze() plays a server that vanished without
// a close: from then on nothing is forwarded and nothing closed. It runs on a thread of its own;
// everything is closed at destruction.
class DelayRelay {
public:
    struct Profile {
        // How long each chunk is held.
        std::chrono::microseconds oneWay{0};
        // Each chunk's hold is drawn uniformly in oneWay * (1 - jitter) .. oneWay * (1 + jitter);
        // 0.25 is +-25 %. From 0 to 1.
        double jitter = 0;
        // Seeds the draws, so that a run can be repeated.
        std::uint32_t seed = 1;
    };

    // Relays to `target` ("127.x.y.z:PORT", "localhost:PORT" or "[::1]:PORT": loopback only),
    // listening on 127.0.0.1 at a port of the system's choosing. Throws std::invalid_argument for
    // a target or profile it refuses, std::runtime_error when it cannot listen.
    DelayRelay(const std::string& target, Profile profile);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // 127.0.0.1:PORT.
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The latency of chunks that arrive from now on; those already held keep theirs. Throws
    // std::invalid_argument for a profile it refuses.
    void setProfile(const Profile& profile);
    // From now on nothing is forwarded in either direction and nothing closed; the data that
    // comes is read and dropped (a close that comes is held), and no new client is accepted.
    void freeze();
    // Forwarding again: what was held before and during the freeze, and what comes from now on.
    void thaw();

    // Clients accepted so far.
    std::size_t connections() const { return connections_.load(); }
    // Bytes delivered to the target's side, and to the clients, over all connections; bytes a
    // test has received are always in the count.
    std::uint64_t bytesToTarget() const { return bytesToTarget_.load(); }
    std::uint64_t bytesToClients() const { return bytesToClients_.load(); }

private:
    // The relay's thread: accepts, reads, holds and delivers until the destructor stops it.
    void run();
    void wake();

    sockaddr_storage target_{};
    socklen_t targetSize_ = 0;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Profile profile_;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::uint64_t> bytesToTarget_{0};
    std::atomic<std::uint64_t> bytesToClients_{0};
    std::thread thread_;
};

} // namespace qv::test
