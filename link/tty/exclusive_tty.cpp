#include "exclusive_tty.h"

#include "tty_claim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace qv::tty {

using transport::LineFormat;
using transport::Parity;
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

ExclusiveTty::~ExclusiveTty() {
    close();
}

ExclusiveTty::ExclusiveTty(ExclusiveTty&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), failure_(other.failure_),
      error_(std::move(other.error_)) {}

ExclusiveTty& ExclusiveTty::operator=(ExclusiveTty&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        failure_ = other.failure_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool ExclusiveTty::open(const std::string& path, const LineFormat& format) {
    close();
    path_ = path;
    failure_ = Failure::None;
    error_.clear();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == EBUSY) {
            // The terminal's exclusive mode keeps this program out, with or without a program
            // behind it; only a program without root's rights gets here.
            const Hold hold = HoldOfBusyDevice(path);
            return refuse(hold == Hold::LeftExclusive ? Failure::LeftExclusive : Failure::InUse,
                          HoldText(hold, path));
        }
        if (errno == EACCES) {
            // Debian gives its serial ports to the group dialout: a user outside it meets this
            // at the first try, and the remedy is one command.
            return refuse(Failure::CannotOpen,
                          "cannot open " + path + ": " + Reason(EACCES) +
                              " (serial ports belong to the group dialout: sudo usermod -aG "
                              "dialout $USER, then log in again)");
        }
        return refuse(Failure::CannotOpen, "cannot open " + path + ": " + Reason(errno));
    }
    termios probe{};
    if (::tcgetattr(fd_, &probe) != 0) {
        return refuse(Failure::NotATerminal, path + " is not a serial device: " + Reason(errno));
    }
    // A live program that keeps the UUCP lock file (minicom, a Qt program) may hold the
    // exclusive mode without a flock: its device is not to be taken over.
    if (LockFileHeldByAnother(path)) {
        return refuse(Failure::InUse, InUseText(path));
    }
    // The lock decides, not the exclusive mode: a mode that a killed holder left behind has
    // nobody behind it, and the claim takes the device over.
    switch (ClaimExclusive(fd_)) {
    case Claim::Exclusive:
        break;
    case Claim::InUse:
        return refuse(Failure::InUse, InUseText(path));
    case Claim::Failed:
        return refuse(Failure::CannotSetUp, "cannot claim " + path + ": " + Reason(errno));
    }
    if (!SetRaw(fd_, format)) {
        const std::string reason = Reason(errno);
        ReleaseExclusive(fd_);
        return refuse(Failure::CannotSetUp, "cannot set up " + path + ": " + reason);
    }
    RequestLowLatency(fd_);
    // Bytes that came before the device was ours belong to nobody's request.
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

bool ExclusiveTty::close() {
    if (fd_ < 0) {
        return true;
    }
    ReleaseExclusive(fd_);
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0; // also drops the lock
}

bool ExclusiveTty::refuse(Failure failure, const std::string& text) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    failure_ = failure;
    error_ = text;
    return false;
}

} // namespace qv::tty
