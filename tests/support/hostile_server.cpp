/*
 * Starts the hostile server as a child process and follows it through a pipe of text lines. The
 * first line gives the port; a reader thread then counts each event line under the mutex and wakes
 * whoever waits in await(). A failed start leaves its reason in why_ instead of throwing, and the
 * destructor cleans up whatever was started.
 */
#include "hostile_server.h"

#include "child_spawn.h"

#include <algorithm>
#include <csignal>
#include <limits>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

// The server starts slowly on a loaded machine with the sanitizers: generous.
constexpr std::chrono::milliseconds kStartBound{20000};

// The longest single wait of poll (about 24 days).
constexpr int kMaxPollMs = std::numeric_limits<int>::max();

// The reader counts by position here, while await() and count() index by the event's value, so
// this order has to match that of ServerEvent.
const char* const kEventNames[] = {"accepted", "request", "burst-sent", "query", "flooded"};

// Reads one line from a non-blocking descriptor, waiting at most until `deadline`; false at the
// deadline or the end of the pipe.
bool ReadLine(int fd, std::string& pending, std::string& line,
              std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Bytes after the newline stay in `pending` for the next call: "port 4000\nacc" yields
        // "port 4000" and keeps "acc".
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        // Rounded down to whole milliseconds, so less than 1 ms left counts as the deadline
        // reached.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        // A wait without end is a deadline far off: poll takes an int of milliseconds.
        const auto slice = std::min(left, std::chrono::milliseconds(kMaxPollMs));
        // A timeout or an interrupted wait goes back to the top, where the deadline is checked
        // again; with a far-off deadline the loop simply polls once more.
        if (::poll(&wait, 1, static_cast<int>(slice.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The writer is gone; a last line without its newline is dropped.
        if (got == 0) {
            return false;
        }
        if (got > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }
}

} // namespace

// The word the server gets after --attack on its command line, so both programs have to agree on
// it.
std::string AttackName(Attack attack) {
    switch (attack) {
    case Attack::Sensor:
        return "sensor";
    case Attack::Stream:
        return "stream";
    case Attack::Burst:
        return "burst";
    case Attack::Silent:
        return "silent";
    case Attack::TelnetStream:
        return "telnet-stream";
    case Attack::TelnetBurst:
        return "telnet-burst";
    case Attack::NotifyStorm:
        return "notify-storm";
    case Attack::DoubledFf:
        return "doubled-ff";
    case Attack::OversizedSub:
        return "oversized-sub";
    }
    return "?";
}

bool SpeaksTelnet(Attack attack) {
    return attack == Attack::TelnetStream || attack == Attack::TelnetBurst ||
           attack == Attack::NotifyStorm || attack == Attack::DoubledFf ||
           attack == Attack::OversizedSub;
}

// The lambda builds a complete setup before delegating, leaving one constructor that starts the
// process.
HostileServer::HostileServer(Attack attack)
    : HostileServer([attack] {
          HostileSetup setup;
          setup.attacks = {attack};
          return setup;
      }()) {}

HostileServer::HostileServer(HostileSetup setup) : setup_(std::move(setup)) {
    std::vector<std::string> argv = {QV_HOSTILE_SERVER_PATH, "--listen", setup_.address};
    for (const Attack attack : setup_.attacks) {
        argv.insert(argv.end(), {"--attack", AttackName(attack)});
    }
    for (const std::string& blackhole : setup_.blackholes) {
        argv.insert(argv.end(), {"--blackhole", blackhole});
    }
    if (!setup_.silentNameServer.empty()) {
        argv.insert(argv.end(), {"--silent-dns", setup_.silentNameServer});
    }
    pid_ = SpawnWithPipes(argv, &reportFd_, nullptr);
    if (pid_ < 0) {
        why_ = "the hostile server could not be started";
        return;
    }
    std::string pending;
    std::string first;
    if (!ReadLine(reportFd_, pending, first, std::chrono::steady_clock::now() + kStartBound) ||
        !first.starts_with("port ")) {
        why_ = "the hostile server did not come up (its errors are above)";
        return;
    }
    // "port " is five characters long, so "port 40123" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
    // The thread takes its own copy of `pending`, since the first events may have arrived in the
    // same read as the port line and would otherwise be lost.
    reader_ = std::thread([this, pending]() mutable {
        std::string line;
        while (ReadLine(reportFd_, pending, line, std::chrono::steady_clock::time_point::max())) {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < std::size(kEventNames); ++i) {
                if (line == kEventNames[i]) {
                    ++counts_[i];
                }
            }
            // Notifies for an unknown line too; waiters check their count again, so that does no
            // harm.
            reported_.notify_all();
        }
    });
}

void HostileServer::stop() {
    // pid_ is kept: until it is reaped the child holds its number, so the destructor's second kill
    // cannot reach another process.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL); // reaped by the destructor
    }
}

HostileServer::~HostileServer() {
    // The order matters: the reader waits without a deadline and leaves when the pipe ends, so the
    // server is killed before the join, and the descriptor is closed only when no thread reads it.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) {
        reader_.join(); // the pipe's end came with the server's
    }
    if (reportFd_ >= 0) {
        static_cast<void>(::close(reportFd_)); // a pipe's read end: nothing to lose
    }
}

std::string HostileServer::url() const {
    return url(setup_.address);
}

std::string HostileServer::url(const std::string& host) const {
    const bool telnet = !setup_.attacks.empty() && SpeaksTelnet(setup_.attacks.front());
    return std::string(telnet ? "rfc2217://" : "tcp://") + host + ":" + std::to_string(port_);
}

bool HostileServer::await(ServerEvent event, std::chrono::milliseconds bound, std::size_t count) {
    std::unique_lock lock(mutex_);
    const auto index = static_cast<std::size_t>(event);
    // Counts run from the server's start, so an event that already came satisfies the wait at
    // once; to wait for a second one, pass 2.
    return reported_.wait_for(lock, bound, [&] { return counts_[index] >= count; });
}

std::size_t HostileServer::count(ServerEvent event) {
    std::lock_guard lock(mutex_);
    return counts_[static_cast<std::size_t>(event)];
}

} // namespace qv::test
