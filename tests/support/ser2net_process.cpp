#include "ser2net_process.h"

#include "loopback.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long ser2net is given to open its ports: it does so within milliseconds of starting.
constexpr std::chrono::seconds kStartBound{10};
// How often the table of listening sockets is looked at meanwhile: ser2net says nothing when
// its ports are ready, and a connection to find out would itself open the device.
constexpr std::chrono::milliseconds kLook{10};

// Whether a socket listens on 127.0.0.1:port, by the system's table of TCP sockets.
bool Listens(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

} // namespace

std::string Ser2netPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

Ser2netProcess::Ser2netProcess(const std::string& device, int baud) {
    const std::string path = Ser2netPath();
    if (path.empty()) {
        why_ = "ser2net is not installed (scripts/install-deps test installs it)";
        return;
    }
    rawPort_ = FreeLoopbackPort();
    rfcPort_ = FreeLoopbackPort();
    // `local`: a pseudo-terminal has no modem-control lines to wait for.
    const std::string connector =
        "  connector: serialdev," + device + "," + std::to_string(baud) + "n81,local\n";
    dir_.write("ser2net.yaml", "connection: &raw\n  accepter: tcp,127.0.0.1," +
                                   std::to_string(rawPort_) + "\n" + connector +
                                   "connection: &rfc\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                   std::to_string(rfcPort_) + "\n" + connector);
    const std::string config = dir_.file("ser2net.yaml");
    const std::string log = dir_.file("ser2net.log");
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execl(path.c_str(), path.c_str(), "-n", "-c", config.c_str(), "-P",
                dir_.file("ser2net.pid").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        why_ = "fork failed";
        return;
    }
    const auto deadline = Clock::now() + kStartBound;
    while (!(Listens(rawPort_) && Listens(rfcPort_))) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "ser2net ended at start: " + dir_.read("ser2net.log");
            return;
        }
        if (Clock::now() > deadline) {
            why_ = "ser2net did not open its ports within 10 s: " + dir_.read("ser2net.log");
            return;
        }
        ::poll(nullptr, 0, static_cast<int>(kLook.count()));
    }
}

Ser2netProcess::~Ser2netProcess() {
    kill();
}

void Ser2netProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

} // namespace qv::test
