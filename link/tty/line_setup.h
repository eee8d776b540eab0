#pragma once

#include "line_format.h"

#include <optional>

struct termios;

namespace qv::tty {

// Whether the terminal can be set to this rate: one of the platform's standard rates (50 to
// 115200 everywhere, up to 4000000 where the system has a setting for it). Others would need a
// custom divisor that few adapters and no pseudo-terminal take.
bool IsSupportedBaud(int baud);

// Writes the format's rate and framing into a terminal's settings, leaving the rest of them
// alone; false (errno EINVAL) for a format the terminal cannot carry, `tio` then unchanged.
bool ApplyFormat(termios& tio, const transport::LineFormat& format);
// The rate and framing that a terminal's settings say (baud 0 for a rate outside the standard
// ones).
transport::LineFormat FormatOf(const termios& tio);

// The rate and framing the terminal is set to now (baud 0 for a rate outside the standard
// ones); none (errno set) when its settings cannot be read.
std::optional<transport::LineFormat> ReadFormat(int fd);

// Sets the terminal raw at the format: no echo, no line editing, no translation of bytes, no
// flow control, the modem lines ignored, receiver on. A read takes what is there: with the
// descriptor non-blocking it fails with EAGAIN on an empty line and returns 0 only at end of
// file (a line hung up). False (errno set; EINVAL for a format it cannot carry) when the
// terminal refuses; it is then left as it was.
bool SetRaw(int fd, const transport::LineFormat& format);

// Asks the driver to hand received bytes on at once instead of collecting them for a while
// (Linux serial drivers, ASYNC_LOW_LATENCY). Drivers that refuse, pseudo-terminals among them,
// are left as they are.
void RequestLowLatency(int fd);

// The most bytes the driver can be told to collect before a reader is woken.
constexpr int kMaxWakeCount = 255;

// Tells the driver to wake a reader waiting on the raw line (poll, select, a blocking read)
// only once `count` bytes (1 to kMaxWakeCount) are there, instead of for every byte: a reply
// of n bytes then costs one wake-up, not n. A non-blocking read still returns whatever is
// there, and a line that hangs up still wakes the reader at once. False (errno set) when the
// terminal refuses.
bool SetWakeCount(int fd, int count);

// Bytes received by the driver and not yet read from it; 0 when it cannot tell.
int PendingInput(int fd);

} // namespace qv::tty
