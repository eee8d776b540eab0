#include "line_setup.h"

#include <cerrno>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>
#include <utility>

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

int BaudOf(speed_t speed) {
    static constexpr std::pair<speed_t, int> kRates[] = {
        {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
        {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
        {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
        {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
        {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto& [code, baud] : kRates) {
        if (code == speed) {
            return baud;
        }
    }
    return 0;
}

int DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

} // namespace

std::optional<LineFormat> ReadFormat(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return std::nullopt;
    }
    LineFormat format;
    format.baud = BaudOf(::cfgetospeed(&tio));
    format.dataBits = DataBitsOf(tio.c_cflag);
    format.parity = (tio.c_cflag & PARENB) == 0   ? Parity::None
                    : (tio.c_cflag & PARODD) != 0 ? Parity::Odd
                                                  : Parity::Even;
    format.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return format;
}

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
