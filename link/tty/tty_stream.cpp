/*
 * Carries the byte stream interface over a terminal that ExclusiveTty opens, claims and releases.
 * Reads, writes and queue calls hand its descriptor to the line_io functions, format and wake
 * count calls to those of line_setup. While nothing is open the descriptor is -1, so a read or
 * write fails with EBADF and comes back as Failed.
 */
#include "tty_stream.h"

#include "line_gone.h"
#include "line_io.h"
#include "line_setup.h"

#include <algorithm>
#include <cerrno>

namespace qv::tty {

using transport::LineFormat;
using transport::Parity;

using transport::Result;
using transport::Status;

bool TtyStream::open(const std::string& where, const LineFormat& format) {
    return tty_.open(where, format);
}

Result TtyStream::close() {
    // errno is still that of the failed ::close, the last call ExclusiveTty::close makes.
    return tty_.close() ? Result{} : Result{Status::Failed, 0, errno};
}

transport::OpenFailure TtyStream::openFailure() const {
    switch (tty_.failure()) {
    case ExclusiveTty::Failure::None:
        return transport::OpenFailure::None;
    case ExclusiveTty::Failure::CannotOpen:
        return transport::OpenFailure::CannotOpen;
    case ExclusiveTty::Failure::InUse:
        return transport::OpenFailure::InUse;
    case ExclusiveTty::Failure::LeftExclusive:
        return transport::OpenFailure::LeftExclusive;
    case ExclusiveTty::Failure::NotATerminal:
        return transport::OpenFailure::NotALine;
    case ExclusiveTty::Failure::CannotSetUp:
        return transport::OpenFailure::CannotSetUp;
    }
    return transport::OpenFailure::CannotOpen;
}

Result TtyStream::read(std::span<std::uint8_t> into) {
    return ReadSome(tty_.fd(), into);
}

Result TtyStream::write(std::span<const std::uint8_t> bytes) {
    return WriteSome(tty_.fd(), bytes);
}

Result TtyStream::setFormat(const LineFormat& format) {
    // A format the terminal cannot carry comes back as Failed with EINVAL, a vanished device as
    // Lost.
    return SetRaw(tty_.fd(), format) ? Result{} : Refused(errno);
}

std::optional<LineFormat> TtyStream::format() const {
    return ReadFormat(tty_.fd());
}

Result TtyStream::drain() {
    return DrainOutput(tty_.fd());
}

Result TtyStream::discardInput() {
    return DiscardInput(tty_.fd());
}

Result TtyStream::discardOutput() {
    return DiscardOutput(tty_.fd());
}

bool TtyStream::setWakeCount(int count) {
    // Out-of-range counts are adjusted here, where SetWakeCount would refuse them: 0 becomes 1,
    // and 300 becomes 255, so a reader may wake before all 300 bytes are there.
    return SetWakeCount(tty_.fd(), std::clamp(count, 1, kMaxWakeCount));
}

int TtyStream::pendingInput() const {
    return PendingInput(tty_.fd());
}

bool TtyStream::isLost(short revents) const {
    return IsGone(revents);
}

std::string TtyStream::lostText() const {
    return WentAwayText(tty_.path());
}

} // namespace qv::tty
