/*
 * Turns an absolute deadline into ppoll timeouts, computed afresh on each pass, so that repeated
 * signals cannot stretch the wait.
 */
#include "open_wait.h"

#include <cerrno>
#include <ctime>

namespace qv::transport {

OpenWait WaitForOpen(std::span<pollfd> waits, std::chrono::steady_clock::time_point deadline,
                     const OpenInterrupt& interrupt) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now());
        // Once the deadline has passed, the descriptors are not looked at, even if one is ready.
        if (left <= std::chrono::nanoseconds::zero()) {
            return OpenWait::TimedOut;
        }
        const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
        // With 2.5 s left this is 2 s and 500000000 ns.
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        const int ready = ::ppoll(waits.data(), waits.size(), &timeout, interrupt.waitMask);
        if (ready > 0) {
            return OpenWait::Ready;
        }
        if (ready == 0) {
            return OpenWait::TimedOut;
        }
        if (errno != EINTR) {
            return OpenWait::Failed;
        }
        // Without a stopRequested callback, a signal only restarts the wait for the time left.
        if (interrupt.stopRequested && interrupt.stopRequested()) {
            return OpenWait::Stopped;
        }
    }
}

std::string StoppedText(const std::string& hostPort) {
    return "the open of " + hostPort + " was stopped";
}

} // namespace qv::transport
