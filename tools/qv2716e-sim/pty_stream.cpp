/*
 * Creates a pseudo-terminal pair and carries the line's bytes through its master side. Opening
 * goes in steps, and a step that fails goes through refuse(), which closes what was opened and
 * keeps the reason. Afterwards reads, writes, draining and discarding use the master, while the
 * format is set on the slave and read back through the master.
 */
#include "pty_stream.h"

#include "line_gone.h"
#include "line_io.h"
#include "line_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace qv::sim {
namespace {

using transport::OpenFailure;
using transport::Result;
using transport::Status;

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

PtyStream::~PtyStream() {
    close();
}

bool PtyStream::open(const std::string& where, const transport::LineFormat& format) {
    close();
    failure_ = OpenFailure::None;
    error_.clear();
    master_ = ::open(where.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        return refuse(OpenFailure::CannotOpen, "cannot create a pseudo-terminal: " + Reason(errno));
    }
    // The slave cannot be opened until it is unlocked, so this comes before the open of its path.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return refuse(OpenFailure::NotALine, "cannot create a pseudo-terminal: " + Reason(errno));
    }
    char name[256] = {};
    // ptsname_r returns its error number, so that is reported here rather than errno.
    if (const int error = ::ptsname_r(master_, name, sizeof name); error != 0) {
        return refuse(OpenFailure::NotALine, "cannot create a pseudo-terminal: " + Reason(error));
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        return refuse(OpenFailure::CannotOpen, "cannot open " + slavePath_ + ": " + Reason(errno));
    }
    if (!tty::SetRaw(slave_, format)) {
        return refuse(OpenFailure::CannotSetUp,
                      "cannot set up " + slavePath_ + ": " + Reason(errno));
    }
    return true;
}

Result PtyStream::close() {
    int error = 0;
    // Each descriptor becomes -1 as it is closed, so a second call, such as the destructor's, does
    // nothing. Both are closed even if the first fails, and the first error is the one returned.
    for (int* fd : {&slave_, &master_}) {
        if (*fd >= 0 && ::close(std::exchange(*fd, -1)) != 0 && error == 0) {
            error = errno;
        }
    }
    return error == 0 ? Result{} : Result{Status::Failed, 0, error};
}

// Callers build the text, errno included, before close() runs here and can change errno. Always
// returns false, so that open() can return it directly.
bool PtyStream::refuse(OpenFailure failure, const std::string& text) {
    close();
    failure_ = failure;
    error_ = text;
    return false;
}

Result PtyStream::read(std::span<std::uint8_t> into) {
    return tty::ReadSome(master_, into);
}

Result PtyStream::write(std::span<const std::uint8_t> bytes) {
    return tty::WriteSome(master_, bytes);
}

Result PtyStream::setFormat(const transport::LineFormat& format) {
    return tty::SetRaw(slave_, format) ? Result{} : tty::Refused(errno);
}

std::optional<transport::LineFormat> PtyStream::format() const {
    // The master reports the slave's settings: the rate its user set last.
    return tty::ReadFormat(master_);
}

Result PtyStream::drain() {
    return tty::DrainOutput(master_);
}

Result PtyStream::discardInput() {
    return tty::DiscardInput(master_);
}

bool PtyStream::isLost(short revents) const {
    return tty::IsGone(revents);
}

std::string PtyStream::lostText() const {
    return tty::WentAwayText(slavePath_);
}

} // namespace qv::sim
