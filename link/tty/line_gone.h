#pragma once

#include <string>

namespace qv::tty {

// A serial device that went away (a USB adapter pulled, the far end of a pseudo-terminal
// closed) leaves a hung-up line behind: poll() reports POLLHUP or POLLERR on it at once and for
// ever, often together with POLLIN, and a read returns end of file. A program that takes such a
// wake-up for "bytes waiting" reads nothing and polls again, as fast as the processor goes.

// Whether the events that poll() returned say the line is gone.
bool IsGone(short revents);

// Whether the line behind the descriptor is gone, looked at without waiting.
bool IsHungUp(int fd);

// Whether an errno of a read or a write says the device is gone rather than busy.
bool IsGoneError(int error);

// The text that says so: "the device DEVICE went away".
std::string WentAwayText(const std::string& device);

} // namespace qv::tty
