#include "ser2net_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long ser2net is given to open its port: it does so within milliseconds of starting.
constexpr std::chrono::seconds kStartBound{10};
// How often its sockets are looked at meanwhile: ser2net says nothing when its port is ready,
// and a connection to find out would itself open the device.
constexpr std::chrono::milliseconds kLook{10};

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
    // `local`: a pseudo-terminal has no modem-control lines to wait for.
    const std::string connector = "serialdev," + device + "," + std::to_string(baud) + "n81,local";
    if (!(launch(raw_, "tcp,127.0.0.1,0", connector) &&
          launch(rfc_, "telnet(rfc2217),tcp,127.0.0.1,0", connector) && awaitPort(raw_) &&
          awaitPort(rfc_))) {
        kill();
    }
}

bool Ser2netProcess::launch(Server& server, const std::string& accepter,
                            const std::string& connector) {
    const std::string path = Ser2netPath();
    if (path.empty()) {
        why_ = "ser2net is not installed (scripts/install-deps test installs it)";
        return false;
    }
    dir_.write(server.name + ".yaml", "connection: &" + server.name + "\n  accepter: " + accepter +
                                          "\n  connector: " + connector + "\n");
    const std::string config = dir_.file(server.name + ".yaml");
    const std::string log = dir_.file(server.name + ".log");
    const std::string pidFile = dir_.file(server.name + ".pid");
    server.pid = ::fork();
    if (server.pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execl(path.c_str(), path.c_str(), "-n", "-c", config.c_str(), "-P", pidFile.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (server.pid < 0) {
        why_ = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Waits until the process listens, and takes the port it got.
bool Ser2netProcess::awaitPort(Server& server) {
    const auto deadline = Clock::now() + kStartBound;
    while ((server.port = ListeningPortOf(server.pid)) == 0) {
        int status = 0;
        if (::waitpid(server.pid, &status, WNOHANG) == server.pid) {
            server.pid = -1;
            why_ =
                "ser2net (" + server.name + ") ended at start: " + dir_.read(server.name + ".log");
            return false;
        }
        if (Clock::now() > deadline) {
            why_ = "ser2net (" + server.name +
                   ") did not listen within 10 s: " + dir_.read(server.name + ".log");
            return false;
        }
        ::poll(nullptr, 0, static_cast<int>(kLook.count()));
    }
    return true;
}

Ser2netProcess::~Ser2netProcess() {
    kill();
}

void Ser2netProcess::kill() {
    for (Server* server : {&raw_, &rfc_}) {
        if (server->pid > 0) {
            ::kill(server->pid, SIGKILL);
            int status = 0;
            ::waitpid(server->pid, &status, 0);
            server->pid = -1;
        }
    }
}

} // namespace qv::test
