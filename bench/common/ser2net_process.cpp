#include "ser2net_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// ser2net opens its port within milliseconds of starting.
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);
// How often its sockets are looked at meanwhile: ser2net says nothing when its port is ready,
// and a connection to find out would itself open the device.
constexpr auto kLook = std::chrono::milliseconds(10);

std::string Ser2netPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error("ser2net is not installed (scripts/install-deps bench installs it)");
}

// The inodes of the sockets a process holds, from its descriptors ("socket:[1234]").
std::set<std::string> SocketsOf(int pid) {
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (fds == nullptr) {
        return inodes;
    }
    while (const dirent* entry = ::readdir(fds)) {
        char target[64] = {};
        const std::string link = dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.starts_with("socket:[") && text.ends_with("]")) {
            inodes.insert(text.substr(8, text.size() - 9));
        }
    }
    ::closedir(fds);
    return inodes;
}

// The port of the socket that the process holds and that listens on 127.0.0.1, by the
// system's table of TCP sockets; 0 while there is none.
std::uint16_t ListeningPortOf(int pid) {
    const std::set<std::string> sockets = SocketsOf(pid);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "0A" && local.starts_with("0100007F:") && sockets.contains(inode)) {
            return static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
        }
    }
    return 0;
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
        launch(raw_, path, "tcp,127.0.0.1,0", rawDevice, baud);
        launch(rfc_, path, "telnet(rfc2217),tcp,127.0.0.1,0", rfc2217Device, baud);
        awaitPort(raw_);
        awaitPort(rfc_);
    } catch (...) {
        // The destructor of an object that was never made does not run.
        removeAll();
        throw;
    }
}

void Ser2netProcess::launch(Server& server, const std::string& path, const std::string& accepter,
                            const std::string& device, int baud) {
    const std::string config = dir_ + "/" + server.name + ".yaml";
    {
        // `local`: a pseudo-terminal has no modem-control lines to wait for.
        std::ofstream yaml(config);
        yaml << "connection: &" << server.name << "\n  accepter: " << accepter
             << "\n  connector: serialdev," << device << "," << baud << "n81,local\n";
        yaml.close();
        if (!yaml) {
            throw std::runtime_error("cannot write " + config);
        }
    }
    // Its own messages (such as that it has no mDNS) go to a log, read when it fails; its pid
    // file to the folder, not to the system's place, where a second one would collide. `exec`:
    // the child's pid is ser2net's, whose sockets are looked at.
    server.child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" -n -c \"$1\" -P \"$2\" 2>\"$3\"",
                                 path, config, dir_ + "/" + server.name + ".pid",
                                 dir_ + "/" + server.name + ".log"},
        ChildProcess::Output::Discard);
}

// Waits until the process listens, and takes the port it got.
void Ser2netProcess::awaitPort(Server& server) {
    const std::string log = dir_ + "/" + server.name + ".log";
    const auto deadline = Clock::now() + kStartBound;
    while ((server.port = ListeningPortOf(server.child->pid())) == 0) {
        if (!server.child->running()) {
            throw std::runtime_error("ser2net (" + server.name +
                                     ") ended at start: " + ReadAll(log));
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("ser2net (" + server.name +
                                     ") did not listen within 10 s: " + ReadAll(log));
        }
        std::this_thread::sleep_for(kLook);
    }
}

Ser2netProcess::~Ser2netProcess() {
    removeAll();
}

void Ser2netProcess::removeAll() {
    for (Server* server : {&raw_, &rfc_}) {
        if (server->child) {
            server->child->stop(kStopBound);
            server->child.reset();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

} // namespace qv::bench
