/*
 * Turns non-blocking terminal calls into transport Results: a positive count becomes Done, and a
 * failed call has its errno sorted into NotNow, Lost or Failed. Calls that may have to wait go
 * through Interrupted, which passes what it does not know on to Refused; the two flushes go to
 * Refused directly.
 */
#include "line_io.h"

#include "line_gone.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace qv::tty {
namespace {

using transport::Result;
using transport::Status;

// A call that may wait failed with `error`: an empty or full queue, or a signal, is for later.
Result Interrupted(int error) {
    return error == EAGAIN || error == EINTR ? Result{Status::NotNow, 0, 0} : Refused(error);
}

} // namespace

Result Refused(int error) {
    return {IsGoneError(error) ? Status::Lost : Status::Failed, 0, error};
}

Result ReadSome(int fd, std::span<std::uint8_t> into) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n > 0) {
        return {Status::Done, static_cast<std::size_t>(n), 0};
    }
    return n == 0 ? Result{Status::Lost, 0, 0} : Interrupted(errno);
}

Result WriteSome(int fd, std::span<const std::uint8_t> bytes) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
        return {Status::Done, static_cast<std::size_t>(n), 0};
    }
    // Unlike a read of 0, a write that took 0 bytes does not say the line is gone.
    return n == 0 ? Result{Status::NotNow, 0, 0} : Interrupted(errno);
}

Result DrainOutput(int fd) {
    return ::tcdrain(fd) == 0 ? Result{} : Interrupted(errno);
}

Result DiscardInput(int fd) {
    return ::tcflush(fd, TCIFLUSH) == 0 ? Result{} : Refused(errno);
}

Result DiscardOutput(int fd) {
    return ::tcflush(fd, TCOFLUSH) == 0 ? Result{} : Refused(errno);
}

} // namespace qv::tty
