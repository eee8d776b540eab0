#include "line_setup.h"

#include <cerrno>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace qv::tty {
namespace {

std::optional<speed_t> SpeedOf(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return std::nullopt;
    }
}

std::optional<tcflag_t> CharacterSize(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        return std::nullopt;
    }
}

} // namespace

bool IsSupportedBaud(int baud) {
    return SpeedOf(baud).has_value();
}

bool SetRaw(int fd, const LineFormat& format) {
    const std::optional<speed_t> speed = SpeedOf(format.baud);
    const std::optional<tcflag_t> size = CharacterSize(format.dataBits);
    if (!speed || !size || (format.stopBits != 1 && format.stopBits != 2)) {
        errno = EINVAL;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= *size;
    if (format.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    if (format.parity != Parity::None) {
        tio.c_cflag |= PARENB;
        if (format.parity == Parity::Odd) {
            tio.c_cflag |= PARODD;
        }
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte satisfies a read, and no timer runs: an empty line then reads as EAGAIN on a
    // non-blocking descriptor, so that a read of 0 bytes can only mean end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

void RequestLowLatency(int fd) {
#ifdef __linux__
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    static_cast<void>(fd);
#endif
}

bool SetWakeCount(int fd, int count) {
    if (count < 1 || count > kMaxWakeCount) {
        errno = EINVAL;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    // VTIME 0: no inter-byte timer, so VMIN alone decides when a waiting reader wakes.
    tio.c_cc[VMIN] = static_cast<cc_t>(count);
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

int PendingInput(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

} // namespace qv::tty
