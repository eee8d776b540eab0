#include "tty_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qv::tty {

Claim ClaimExclusive(int fd) {
    // The lock first: a device that another program holds must not have its exclusive mode
    // touched by a program that is about to give it back.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Claim::InUse : Claim::Failed;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::flock(fd, LOCK_UN);
        errno = error;
        return Claim::Failed;
    }
    return Claim::Exclusive;
}

bool IsHeldByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;
    }
    const bool held = HeldExclusivelyByAnother(fd) ||
                      (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    ::close(fd); // also drops the lock, if it was taken
    return held;
}

bool HeldExclusivelyByAnother(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    static_cast<void>(fd);
    return false;
#endif
}

void ReleaseExclusive(int fd) {
    // Fails on a line that was hung up, whose terminal is gone with its mode.
    ::ioctl(fd, TIOCNXCL);
}

std::string InUseText(const std::string& device) {
    return device + " is in use by another program";
}

} // namespace qv::tty
