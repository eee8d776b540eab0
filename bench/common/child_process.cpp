/*
 * Forks and execs a program, reads its output through a pipe and ends it by signal. A pid_ above 0
 * means a child not yet reaped, and a negative out_ means no pipe to read. running() and stop()
 * reset pid_ after reaping, so later calls and the destructor do not signal a number the system
 * may have reused.
 */
#include "child_process.h"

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

int RemainingMs(Clock::time_point deadline) {
    // Clamped at 0 below, because poll takes a negative timeout as waiting without end.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Output output) {
    int out[2];
    // Both ends close on exec; the copy that dup2 puts on standard output does not inherit the
    // flag and so survives in the child.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (output == Output::Pipe) {
            dup2(out[1], STDOUT_FILENO);
        } else if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        execvp(args[0], args.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
}

ChildProcess::~ChildProcess() {
    closeOutput();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    std::string line;
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        char c = 0;
        // Reading byte by byte leaves what follows the newline in the pipe for the next call. The
        // deadline covers the whole line, not each byte.
        if (out_ < 0 || poll(&p, 1, RemainingMs(deadline)) <= 0 || ::read(out_, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

void ChildProcess::closeOutput() {
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

bool ChildProcess::running() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
    }
    return pid_ > 0;
}

void ChildProcess::stop(std::chrono::milliseconds bound) {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + bound;
    int status = 0;
    // waitpid gives 0 while the child still runs. SIGKILL cannot be caught, so the blocking wait
    // after it is for a child already doomed.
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
