#pragma once

#include "byte_stream.h"

#include <chrono>
#include <poll.h>
#include <span>

namespace qv::transport {

// How one wait of an open ended.
enum class OpenWait {
    Ready,    // an event came on one of the descriptors
    TimedOut, // the deadline passed first
    Stopped,  // a signal came and the interrupt's stopRequested() said to stop
    Failed,   // ppoll refused; errno says why
};

// One wait of an open on the network (the name lookup, the connect, the server's answers): at
// most until the deadline, taking the signals that the interrupt's mask lets through, as ppoll
// does. A signal after which stopRequested() says no does not end the wait early.
OpenWait WaitForOpen(std::span<pollfd> waits, std::chrono::steady_clock::time_point deadline,
                     const OpenInterrupt& interrupt);

// "the open of HOST:PORT was stopped": what an open that a stop ended says.
std::string StoppedText(const std::string& hostPort);

} // namespace qv::transport
