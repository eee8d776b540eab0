/*
 * Gives the tests the far end of a serial line and a running simulator to talk to. Pty opens a
 * pseudo-terminal whose master is non-blocking, so its transfers wait in poll under a deadline and
 * cannot hang a test. SimProcess forks the simulator with its output on two pipes, takes the first
 * line of standard output as the device path, and keeps standard error for failure messages. In
 * both classes a descriptor or pid of -1 means released, which lets the destructors follow an
 * earlier explicit release.
 */
#include "test_pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Past the deadline it
// gives 0, so poll still looks once without waiting.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string SimulatorPath() {
    return QV_SIM_PATH;
}

Pty::Pty() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    }
    slavePath_ = name;
    // Programs the test starts must not inherit either end: a copy of the master in a child
    // would keep the line up after the test closes its own.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    // Raw mode turns off echo and CR/NL translation; without it a 0x0D sent to the line could be
    // read as 0x0A. The setting belongs to the terminal, not the descriptor, so a program that
    // opens the path later gets it too.
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    releaseSlave();
    closeMaster();
}

// The five seconds bound the whole transfer, not each piece. A full queue gives EAGAIN, and poll
// then waits for room. An empty span succeeds at once.
bool Pty::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// May return more than `want`, since each read takes up to 512 bytes: with 20 waiting and 7
// wanted, all 20 come back. A shorter result means the limit passed or the line ended.
std::vector<std::uint8_t> Pty::read(std::size_t want, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> out;
    const auto deadline = Clock::now() + limit;
    while (out.size() < want) {
        pollfd p{master_, POLLIN, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::vector<std::uint8_t> Pty::drain(std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> out;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        // The quiet time starts anew after each chunk but is cut to what the limit leaves: with
        // quiet 50 ms, limit 200 ms and 180 ms gone, the wait is 20 ms.
        const int wait = std::min(static_cast<int>(quiet.count()), RemainingMs(deadline));
        if (poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void Pty::releaseSlave() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

void Pty::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

SimProcess::SimProcess(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string path = SimulatorPath();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        // These pointers reach into `path` and `args`, which live in the child's copy of memory
        // until execv replaces it.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and buffered output copied from the test by fork. The
        // parent sees standard output end without a line and throws.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    stderrFd_ = err[0];
    // Non-blocking, so that stderrText can take what is there and return while the simulator runs.
    fcntl(stderrFd_, F_SETFL, fcntl(stderrFd_, F_GETFL) | O_NONBLOCK);
    // The first line of the simulator's output is its device path.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string line;
    while (line.empty() || line.back() != '\n') {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        char c = 0;
        if (::read(out[0], &c, 1) != 1) {
            break;
        }
        line.push_back(c);
    }
    ::close(out[0]);
    if (line.empty() || line.back() != '\n') {
        // The destructor does not run for a constructor that throws, so the child is reaped here.
        // Stopping it first also lets stderrText collect its last words.
        stop();
        throw std::runtime_error("the simulator printed no device path: " + stderrText());
    }
    line.pop_back();
    device_ = line;
}

SimProcess::~SimProcess() {
    stop();
    if (stderrFd_ >= 0) {
        ::close(stderrFd_);
    }
}

// Returns 0 when there is no child left to stop, as after awaitExit saw it end.
int SimProcess::stop() {
    if (pid_ <= 0) {
        return 0;
    }
    int status = 0;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // This wait has no bound, because SIGKILL cannot be caught or ignored.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the pid may be given to another process, so it is forgotten and cannot be
    // signalled again.
    pid_ = -1;
    return status;
}

std::optional<ChildEnd> SimProcess::awaitExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    std::optional<ChildEnd> end = AwaitExit(pid_, bound);
    if (end) {
        pid_ = -1;
    }
    return end;
}

std::string SimProcess::stderrText() {
    if (stderrFd_ >= 0) {
        char buf[4096];
        ssize_t n = 0;
        // Ends at 0 (the pipe closed) or -1 (nothing more for now). The text adds up in
        // stderrBuffer_, so each call returns it from the start.
        while ((n = ::read(stderrFd_, buf, sizeof buf)) > 0) {
            stderrBuffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    return stderrBuffer_;
}

} // namespace qv::test
