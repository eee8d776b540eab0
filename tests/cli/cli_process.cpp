/*
 * Runs a program as a child process and collects what it prints and how it ends. The constructors
 * fork and exec through start, which leaves the read ends of the pipes in outFd_ and errFd_.
 * waitForLines and finish then drive pump, which moves output into out_ and err_ and sets a
 * descriptor to -1 at its end. finish takes both ends as the sign that the child is done, reaps it
 * and clears pid_, after which neither signal nor the destructor touches the process.
 */
#include "cli_process.h"

#include "process_probe.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll takes a negative timeout as no limit, so a deadline already past must give 0, not -5.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& args) {
    start(CliPath(), args, {});
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& stdoutPath) {
    start(CliPath(), args, stdoutPath);
}

CliProcess::CliProcess(const Program& program, const std::vector<std::string>& args) {
    start(program.path, args, {});
}

void CliProcess::start(std::string program, const std::vector<std::string>& args,
                       const std::string& stdoutPath) {
    int out[2];
    int err[2];
    if (stdoutPath.empty()) {
        // Close-on-exec keeps the write ends out of other children; one holding a copy would delay
        // the end of file that finish waits for.
        if (pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    } else {
        out[0] = -1;
        out[1] = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out[1] < 0) {
            throw std::runtime_error("cannot open " + stdoutPath);
        }
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The array is built before fork, leaving the child only dup2, execv and _exit to call.
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(pointers[0], pointers.data());
        // A program that cannot be run shows up as exited with status 127.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // This is -1 when output goes to a file, and pump then watches standard error alone.
    outFd_ = out[0];
    errFd_ = err[0];
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        // Killing first keeps waitpid from blocking on a child that would not end.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool CliProcess::pump(std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t n = 0;
    for (const int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[n++] = pollfd{fd, POLLIN, 0};
        }
    }
    if (n == 0) {
        return false;
    }
    // Nothing to read in time still returns true, so callers must check their own deadline.
    if (poll(fds, n, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    for (nfds_t i = 0; i < n; ++i) {
        // A hang-up without POLLIN counts too: read then returns 0 and the descriptor is closed.
        if (fds[i].revents == 0) {
            continue;
        }
        char buf[4096];
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
        std::string& text = fds[i].fd == outFd_ ? out_ : err_;
        if (got > 0) {
            text.append(buf, static_cast<std::size_t>(got));
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

bool CliProcess::waitForLines(std::size_t lines, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) < lines) {
        if (Clock::now() >= deadline || !pump(std::chrono::milliseconds(MsLeft(deadline)))) {
            return false;
        }
    }
    return true;
}

void CliProcess::closeOutput() {
    if (outFd_ >= 0) {
        ::close(outFd_);
        outFd_ = -1;
    }
}

void CliProcess::signal(int sig) {
    // kill with -1 would reach every process the user may signal, so the guard matters once finish
    // has cleared pid_.
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

CliResult CliProcess::finish(std::chrono::milliseconds bound) {
    CliResult result;
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline && pump(std::chrono::milliseconds(MsLeft(deadline)))) {
    }
    int status = 0;
    if (pid_ > 0) {
        // A pipe still open here means the bound came first, and the child is killed so that
        // reaping it cannot hang.
        if (outFd_ >= 0 || errFd_ >= 0) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
        }
        const ChildEnd end = Reap(pid_);
        status = end.status;
        result.cpuSeconds = end.cpuSeconds;
        pid_ = -1;
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    result.out = out_;
    result.err = err_;
    return result;
}

std::string CliPath() {
    // QV_CLI_UNDER_TEST runs the suite against another build of the program (an installed
    // package, an older commit) to see which of its faults the tests catch.
    const char* other = std::getenv("QV_CLI_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : QV_CLI_PATH;
}

CliResult RunCli(const std::vector<std::string>& args) {
    return CliProcess(args).finish();
}

CliResult RunProgram(const std::string& path, const std::vector<std::string>& args) {
    return CliProcess(CliProcess::Program{path}, args).finish();
}

CliResult RunCliTo(const std::vector<std::string>& args, const std::string& stdoutPath) {
    return CliProcess(args, stdoutPath).finish();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A final line end adds no empty line: "a\n\nb\n" gives a, an empty line and b.
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

} // namespace qv::test
