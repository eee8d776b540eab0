/*
 * Puts three requests to an already open descriptor, keeping no state between them; where the
 * platform lacks the call, the function does nothing or returns a fixed answer.
 */
#include "tty_device.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace qv::tty {

bool LockExclusive(Handle fd) {
#ifdef Q_OS_UNIX
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
#else
    Q_UNUSED(fd);
    return true; // Windows opens a COM port exclusively by itself.
#endif
}

void RequestLowLatency(Handle fd) {
#ifdef Q_OS_LINUX
    serial_struct serial{};
    // The settings are read first and written back whole, so that only this flag changes.
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    Q_UNUSED(fd);
#endif
}

bool IsHungUp(Handle fd) {
#ifdef Q_OS_UNIX
    // The zero timeout makes this a look at the present state, never a wait.
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

} // namespace qv::tty
