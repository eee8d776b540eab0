#pragma once

#include <csignal>

namespace qv::cli {

// SIGINT and SIGTERM as a request to stop, for the commands that run until told to. The handler
// only raises a flag. Both signals stay blocked except inside the waits that pass waitMask() to
// ppoll, so a signal that comes while a request is under way ends the next wait instead of
// slipping in between a look at the flag and the wait.
class StopSignal {
public:
    StopSignal();
    ~StopSignal(); // restores the previous handlers and signal mask
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool raised() const;
    // The mask of every wait: the one in force before, with both signals let through.
    const sigset_t* waitMask() const { return &waitMask_; }

private:
    sigset_t waitMask_;
    sigset_t previousMask_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

} // namespace qv::cli
