#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <sys/epoll.h>

namespace qv::sim {

// What a stream that serves several sockets hands its waiter as its one descriptor: an epoll set
// of the sockets and of one timer, readable when any socket is ready or the timer has run out.
// Each socket is watched under a tag of the caller's, which ready() gives back with its events.
class WakeSet {
public:
    using Clock = std::chrono::steady_clock;

    // The tag the timer's events come under.
    static constexpr std::uint64_t kTimerTag = ~std::uint64_t{0};

    WakeSet() = default;
    ~WakeSet();
    WakeSet(const WakeSet&) = delete;
    WakeSet& operator=(const WakeSet&) = delete;

    // Makes the set and its timer; false with errno set when the system refuses.
    bool open();
    bool isOpen() const { return set_ >= 0; }
    int fd() const { return set_; }

    // False with errno set when the system refuses.
    bool watch(int fd, std::uint32_t events, std::uint64_t tag);
    bool change(int fd, std::uint32_t events, std::uint64_t tag);
    // Before the descriptor is closed, as its number may be given out again at once; a socket
    // that is closed leaves the set anyway, so a refusal changes nothing.
    void unwatch(int fd);

    // What is ready now, without waiting: up to `into`'s size; 0 when nothing is or the wait
    // failed.
    std::size_t ready(std::span<epoll_event> into);

    // Sets the timer to run out at `at` (at once when it has passed); false with errno set when
    // the system refuses.
    bool arm(Clock::time_point at);
    bool disarm();
    // Whether the timer ran out since the last call; takes its expiry, so that the set is no
    // longer readable for it.
    bool takeExpiry();

    // errno of the first close that failed, or 0.
    int close();

private:
    bool setTimer(const itimerspec& at);

    int set_ = -1;
    int timer_ = -1;
};

} // namespace qv::sim
