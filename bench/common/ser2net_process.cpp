#include "ser2net_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// ser2net opens its ports within milliseconds of starting.
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
// How often the table of listening sockets is looked at meanwhile: ser2net says nothing when its
// ports are ready, and a connection to find out would itself open the device.
constexpr auto kLook = std::chrono::milliseconds(10);

std::string Ser2netPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error("ser2net is not installed (scripts/install-deps bench installs it)");
}

// A port on 127.0.0.1 that nobody listens on now: bound once, port 0, and given back.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket failed: ") + std::strerror(errno));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    ::close(fd);
    if (!bound) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    return ntohs(a.sin_port);
}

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

// One connection of the configuration; `local`: a pseudo-terminal has no modem-control lines to
// wait for.
std::string Connection(const std::string& name, const std::string& accepter,
                       const std::string& device, int baud) {
    return "connection: &" + name + "\n  accepter: " + accepter + "\n  connector: serialdev," +
           device + "," + std::to_string(baud) + "n81,local\n";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Ser2netProcess::Ser2netProcess(const std::string& rawDevice, const std::string& rfc2217Device,
                               int baud) {
    const std::string path = Ser2netPath();
    std::string folder = std::filesystem::temp_directory_path() / "qv-bench-ser2net-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    dir_ = folder;
    try {
        start(path, rawDevice, rfc2217Device, baud);
    } catch (...) {
        // The destructor of an object that was never made does not run.
        removeAll();
        throw;
    }
}

void Ser2netProcess::start(const std::string& path, const std::string& rawDevice,
                           const std::string& rfc2217Device, int baud) {
    rawPort_ = FreeLoopbackPort();
    rfcPort_ = FreeLoopbackPort();
    const std::string config = dir_ + "/ser2net.yaml";
    const std::string log = dir_ + "/ser2net.log";
    {
        std::ofstream yaml(config);
        yaml << Connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort_), rawDevice, baud)
             << Connection("rfc", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfcPort_),
                           rfc2217Device, baud);
        yaml.close();
        if (!yaml) {
            throw std::runtime_error("cannot write " + config);
        }
    }
    // Its own messages (such as that it has no mDNS) go to a log, read when it fails; its pid
    // file to the folder, not to the system's place, where a second one would collide.
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" -n -c \"$1\" -P \"$2\" 2>\"$3\"",
                                 path, config, dir_ + "/ser2net.pid", log},
        ChildProcess::Output::Discard);
    const auto deadline = Clock::now() + kStartBound;
    while (!(Listens(rawPort_) && Listens(rfcPort_))) {
        if (!child_->running()) {
            throw std::runtime_error("ser2net ended at start: " + ReadAll(log));
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("ser2net did not open its ports within 10 s: " + ReadAll(log));
        }
        std::this_thread::sleep_for(kLook);
    }
}

Ser2netProcess::~Ser2netProcess() {
    removeAll();
}

void Ser2netProcess::removeAll() {
    if (child_) {
        child_->stop(kStopBound);
        child_.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

} // namespace qv::bench
