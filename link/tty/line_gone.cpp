/*
 * Tells a vanished serial line from a quiet or busy one, by the events of poll() or the errno of a
 * failed read or write.
 */
#include "line_gone.h"

#include <cerrno>
#include <poll.h>

namespace qv::tty {

bool IsGone(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool IsHungUp(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && IsGone(probe.revents);
}

bool IsGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

std::string WentAwayText(const std::string& device) {
    return "the device " + device + " went away";
}

} // namespace qv::tty
