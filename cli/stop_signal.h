#pragma once

#include "byte_stream.h"

#include <csignal>

namespace qv::cli {

// SIGINT, SIGTERM and SIGHUP as a request to stop, for the commands that run until told to or
// must not be cut short: a closed terminal or ssh session (SIGHUP) ends a watch or a scan as
// Ctrl-C does, with its summary, and the port given back. The handler only raises a flag. The
// signals stay blocked except inside the waits that pass waitMask() to ppoll, so a signal that
// comes while a request is under way ends the next wait instead of slipping in between a look
// at the flag and the wait; a command that passes no mask sees the flag only between its steps.
class StopSignal {
public:
    StopSignal();
    ~StopSignal(); // restores the previous handlers and signal mask
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool raised() const;
    // For a command that keeps the signals blocked through each step (so that no step is cut in
    // half), and for a loop whose wait may find the line ready at once (a ppoll that returns
    // ready gives back the blocked mask without taking what is pending, so a line that never
    // falls silent would keep a signal out for ever): lets a signal that came meanwhile be
    // taken, and says whether a stop was asked for.
    bool poll() const;
    // The stop signal that came last (SIGINT, SIGTERM or SIGHUP); 0 while none has.
    int signalNumber() const;
    // What lets a stop signal end an open that waits on the network (a name lookup, a connect,
    // the server's negotiation): the open's waits take the signals as every other wait does.
    transport::OpenInterrupt openInterrupt() const;
    // The mask of every wait: the one in force before, with both signals let through.
    const sigset_t* waitMask() const { return &waitMask_; }

private:
    sigset_t waitMask_;
    sigset_t previousMask_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
};

} // namespace qv::cli
