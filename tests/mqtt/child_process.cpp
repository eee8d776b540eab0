/*
 * Runs a program as a child with its standard output on a pipe, so that a test can wait for a
 * line, signal the child and get its exit code within a time bound. The constructor forks and
 * execs; running() records the exit status, and wait() polls through it. Output read from the pipe
 * gathers in out_. A child not yet reaped at destruction is killed.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReapStep{10};

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& errorFile) {
    int out[2];
    // Close-on-exec drops both pipe ends at exec; the copy that dup2 puts on standard output lacks
    // the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (!errorFile.empty()) {
            const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
        }
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, STDIN_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    outFd_ = out[0];
}

ChildProcess::~ChildProcess() {
    // Once the child is reaped the kernel may give its process id to another process, so a reaped
    // one gets no signal.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        ::close(outFd_);
    }
}

bool ChildProcess::running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // An exit code of 3 gives 3; death by a signal gives -1, which wait() also returns when
        // its bound passes.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) {
    if (!reaped_) {
        ::kill(pid_, sig);
    }
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (running()) {
        if (Clock::now() >= deadline) {
            return -1;
        }
        // No notification exists for a child's end short of SIGCHLD, which gtest's process
        // does not own; a short step bounded overall.
        ::poll(nullptr, 0, static_cast<int>(kReapStep.count()));
    }
    return status_;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        // A match removes nothing from out_, so a line that came in with an earlier read is found
        // at once, and again by a later call.
        if (out_.find(line + "\n") != std::string::npos) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{outFd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
        if (n <= 0) {
            return out_.find(line + "\n") != std::string::npos;
        }
        out_.append(buffer, static_cast<std::size_t>(n));
    }
}

int RunTool(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
    // If the bound passes, the result is -1 and the child's destructor kills and reaps it before
    // this returns.
    ChildProcess child(args);
    return child.wait(bound);
}

} // namespace qv::test
