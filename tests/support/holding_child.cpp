/*
 * Forks a child that runs the callback, reports the outcome as one byte through a pipe and sleeps
 * until a signal ends it. The parent reads that byte in took() and ends the child through end() or
 * the destructor; a positive pid_ means the child is still to be reaped.
 */
#include "holding_child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace qv::test {

HoldingChild::HoldingChild(const std::function<bool()>& take) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::close(pipeFds[0]);
        const char told = take() ? '1' : '0';
        if (::write(pipeFds[1], &told, 1) != 1 || told != '1') {
            _exit(1);
        }
        // Holds on until a signal ends it; nothing of the test runs here again.
        for (;;) {
            ::pause();
        }
    }
    ::close(pipeFds[1]);
    told_ = pipeFds[0];
}

HoldingChild::~HoldingChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Reap(pid_);
    }
    if (told_ >= 0) {
        ::close(told_);
    }
}

bool HoldingChild::took(std::chrono::milliseconds bound) {
    pollfd p{told_, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&p, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
    }
    char told = '0';
    // A child that dies before telling closes the pipe: poll returns 1, read returns 0 and the
    // result is false. The byte is consumed, so ask once.
    return ready == 1 && ::read(told_, &told, 1) == 1 && told == '1';
}

std::optional<ChildEnd> HoldingChild::end(int signal, std::chrono::milliseconds bound) {
    if (pid_ <= 0 || ::kill(pid_, signal) != 0) {
        return std::nullopt;
    }
    std::optional<ChildEnd> ended = AwaitExit(pid_, bound);
    if (ended) {
        // Once reaped, the number may belong to another process, which the destructor must not
        // kill.
        pid_ = -1;
    }
    return ended;
}

} // namespace qv::test
