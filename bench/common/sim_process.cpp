#include "sim_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string SimulatorPath() {
    return QV_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& options) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string path = SimulatorPath();
    std::vector<std::string> args{path};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    ::close(out[1]);
    // The first line of the simulator's output is its device path.
    const auto deadline = Clock::now() + kStartBound;
    std::string line;
    while (line.empty() || line.back() != '\n') {
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, RemainingMs(deadline)) <= 0 || ::read(out[0], &c, 1) != 1) {
            break;
        }
        line.push_back(c);
    }
    ::close(out[0]);
    if (line.empty() || line.back() != '\n') {
        stop();
        throw std::runtime_error("the simulator " + path + " printed no device path");
    }
    line.pop_back();
    device_ = line;
}

SimProcess::~SimProcess() {
    stop();
}

void SimProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopBound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

} // namespace qv::bench
