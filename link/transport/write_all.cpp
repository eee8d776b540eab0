/*
 * Pushes a byte span through a non-blocking stream by alternating write attempts with ppoll waits.
 * The deadline is absolute, so each wait gets only the time that remains and partial writes never
 * extend it.
 */
#include "write_all.h"

#include <cerrno>
#include <poll.h>

namespace qv::transport {

timespec TimeLeft(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // ppoll rejects a negative timeout with EINVAL; zero makes it check once and return.
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return {0, 0};
    }
    // Split because tv_nsec must stay below one second: 2.5 s left becomes {2, 500000000}.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int MillisecondsLeft(Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

WriteOutcome WriteAll(ByteStream& line, std::span<const std::uint8_t> bytes, Deadline deadline,
                      const sigset_t* waitMask, int roomFd) {
    WriteOutcome outcome;
    while (outcome.written < bytes.size()) {
        const Result written = line.write(bytes.subspan(outcome.written));
        if (written.status == Status::Done) {
            // A short write is progress: 300 of 1000 bytes taken means the next try starts at
            // offset 300. The deadline is consulted only after NotNow.
            outcome.written += written.bytes;
            continue;
        }
        if (written.status != Status::NotNow) {
            outcome.end = WriteOutcome::End::Failed;
            outcome.failure = written;
            return outcome;
        }
        pollfd p{roomFd >= 0 ? roomFd : line.fd(), POLLOUT, 0};
        const timespec left = TimeLeft(deadline);
        const int n = ppoll(&p, 1, &left, waitMask);
        if (n < 0) {
            // `written` still holds the count taken so far, so a caller can resume from there.
            if (errno == EINTR) {
                outcome.end = WriteOutcome::End::Interrupted;
                return outcome;
            }
            outcome.end = WriteOutcome::End::Failed;
            outcome.failure = Result{Status::Failed, 0, errno};
            return outcome;
        }
        if (n == 0) {
            outcome.end = WriteOutcome::End::TimedOut;
            return outcome;
        }
        // A hung-up line wakes every wait at once and never takes a byte.
        if (roomFd < 0 && line.isLost(p.revents)) {
            outcome.end = WriteOutcome::End::Lost;
            return outcome;
        }
    }
    // Empty input also ends here as Done, with the line untouched.
    return outcome;
}

} // namespace qv::transport
