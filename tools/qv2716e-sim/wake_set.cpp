/*
 * Puts an epoll set and a monotonic timerfd behind one descriptor that a caller can wait on.
 * open() has to succeed first; watch() and change() then register descriptors, while arm() and
 * disarm() set the timer that open() registered. ready() reports events of both kinds, but an
 * expired timer stays readable until takeExpiry() reads it or it is set anew.
 */
#include "wake_set.h"

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace qv::sim {
namespace {

// An instant of the steady clock (CLOCK_MONOTONIC) as the timer takes it, absolute.
timespec SinceBoot(WakeSet::Clock::time_point at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

epoll_event EventOf(std::uint32_t events, std::uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    return event;
}

} // namespace

WakeSet::~WakeSet() {
    close();
}

bool WakeSet::open() {
    // Opening again would otherwise leak the descriptors already held.
    close();
    set_ = epoll_create1(EPOLL_CLOEXEC);
    if (set_ < 0) {
        return false;
    }
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0 || !watch(timer_, EPOLLIN, kTimerTag)) {
        // close() may overwrite errno, so the cause of the failure is kept across it.
        const int error = errno;
        close();
        errno = error;
        return false;
    }
    return true;
}

bool WakeSet::watch(int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event = EventOf(events, tag);
    return epoll_ctl(set_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool WakeSet::change(int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event = EventOf(events, tag);
    return epoll_ctl(set_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void WakeSet::unwatch(int fd) {
    static_cast<void>(epoll_ctl(set_, EPOLL_CTL_DEL, fd, nullptr));
}

std::size_t WakeSet::ready(std::span<epoll_event> into) {
    const int n = epoll_wait(set_, into.data(), static_cast<int>(into.size()), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// An instant already passed is armed one nanosecond after the clock's start, which has passed
// too: a value of zero would disarm the timer instead.
bool WakeSet::arm(Clock::time_point at) {
    itimerspec when{};
    when.it_value = SinceBoot(at);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) {
        when.it_value.tv_nsec = 1;
    }
    return setTimer(when);
}

bool WakeSet::disarm() {
    return setTimer(itimerspec{});
}

bool WakeSet::setTimer(const itimerspec& at) {
    // it_interval stays zero in both callers, so the timer runs out once per arming.
    return timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

bool WakeSet::takeExpiry() {
    std::uint64_t expiries = 0;
    // The read resets the expiry count; with none pending it fails at once, as the timer is
    // non-blocking.
    return ::read(timer_, &expiries, sizeof expiries) == sizeof expiries;
}

int WakeSet::close() {
    int error = 0;
    for (int* fd : {&timer_, &set_}) {
        // The member becomes -1 before the close, so a repeated call, such as the destructor's,
        // finds nothing to close.
        if (*fd >= 0 && ::close(std::exchange(*fd, -1)) != 0 && error == 0) {
            error = errno;
        }
    }
    return error;
}

} // namespace qv::sim
