/*
 * Runs a Python MODBUS TCP server as a child process and learns its address from the child's own
 * output. The constructor spawns the script and reads its pipe until a full line has come, which
 * becomes the tail of where_. Each failure returns early with why_ set and where_ still empty,
 * leaving the destructor to end the child and close the pipe.
 */
#include "modbus_tcp_peer.h"

#include "child_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Debian's interpreter, whose python3-pymodbus the server needs (another python3 on the PATH may
// not have it).
constexpr const char* kPython = "/usr/bin/python3";
// The interpreter's start and pymodbus's import take about a second on a loaded machine.
constexpr auto kStartBound = 20s;

} // namespace

bool ModbusTcpPeer::Available() {
    int out = -1;
    const pid_t pid =
        SpawnWithPipes({kPython, "-c", "import pymodbus.server.async_io"}, &out, nullptr);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out);
    // A failed import makes the interpreter exit with a non-zero status, so the status alone
    // answers.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ModbusTcpPeer::ModbusTcpPeer(int wind, const std::vector<int>& units) {
    std::vector<std::string> argv{kPython, QV_MODBUS_TCP_PEER_SCRIPT, std::to_string(wind)};
    for (const int unit : units) {
        argv.push_back(std::to_string(unit));
    }
    pid_ = SpawnWithPipes(argv, &out_, nullptr);
    if (pid_ < 0) {
        why_ = "pymodbus's server could not be started";
        return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // A pipe may deliver the line in pieces, so reading goes on to the newline, against one
    // deadline for all the pieces.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            why_ = "pymodbus's server said no port within the bound";
            return;
        }
        char chunk[64];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        // Zero is the end of the pipe: the child's output closed before a whole line came.
        if (got <= 0) {
            why_ = "pymodbus's server ended before it said its port";
            return;
        }
        line.append(chunk, static_cast<std::size_t>(got));
    }
    where_ = "modbus-tcp://127.0.0.1:" + line.substr(0, line.find('\n'));
}

ModbusTcpPeer::~ModbusTcpPeer() {
    // The check matters, as kill() with -1 would signal every process it may.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

} // namespace qv::test
