#pragma once

#include "byte_stream.h"

#include <cstdint>
#include <span>

namespace qv::tty {

// The reads, writes and queue operations of a terminal's descriptor (a serial device, either
// side of a pseudo-terminal), non-blocking, as a byte stream reports them: the errors that say
// the line went away are Lost, an empty or full queue and a signal are NotNow.

// One read of what is there. End of file is Lost: the line is raw with one byte a read's
// minimum, so an empty live line reads as EAGAIN.
transport::Result ReadSome(int fd, std::span<std::uint8_t> into);
// One write of as much as the line takes now.
transport::Result WriteSome(int fd, std::span<const std::uint8_t> bytes);
// Waits until everything written has left.
transport::Result DrainOutput(int fd);
// Throws away what was received and not yet read.
transport::Result DiscardInput(int fd);
// Throws away what was written and has not left yet.
transport::Result DiscardOutput(int fd);
// A call that failed with `error` and does not wait: Lost or Failed.
transport::Result Refused(int error);

} // namespace qv::tty
