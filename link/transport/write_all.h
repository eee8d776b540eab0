#pragma once

#include "byte_stream.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <span>

namespace qv::transport {

using Deadline = std::chrono::steady_clock::time_point;

// What is left of the time until `deadline`, never below zero: for ppoll, and for poll in whole
// milliseconds rounded up (a wait of 0.3 ms is a wait of 1 ms, not a busy loop).
timespec TimeLeft(Deadline deadline);
int MillisecondsLeft(Deadline deadline);

// How a write of several slices ended.
struct WriteOutcome {
    enum class End {
        Done,        // every byte was taken for sending
        Failed,      // the stream refused: `failure` says how
        TimedOut,    // the deadline came with bytes still to write
        Interrupted, // a signal let through by the wait mask came
        Lost,        // the wait said the line went away
    };
    End end = End::Done;
    std::size_t written = 0;
    Result failure; // the stream's own result, when it failed
};

// Writes every byte, waiting for room while the stream says NotNow, until `deadline`. The wait is
// on `roomFd` when given (a descriptor that says when the stream has room, where fd() does not),
// else on the stream's own, with `waitMask` let through as ppoll does (nullptr: the thread's).
WriteOutcome WriteAll(ByteStream& line, std::span<const std::uint8_t> bytes, Deadline deadline,
                      const sigset_t* waitMask = nullptr, int roomFd = -1);

} // namespace qv::transport
