/*
 * Translates between LineFormat and termios and applies the result to an open terminal. SetRaw
 * reads the current settings, makes them raw, has ApplyFormat put in the rate and framing, and
 * writes them back only if the format was accepted; ReadFormat goes the other way through
 * FormatOf. SetWakeCount changes VMIN and VTIME in the same settings, so a later SetRaw puts the
 * wake count back to 1.
 */
#include "line_setup.h"

#include <cerrno>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace qv::tty {

using transport::LineFormat;
using transport::Parity;
namespace {

struct Rate {
    speed_t speed;
    int baud;
};

// The rates the system has a setting for, each with its code, once for both ways.
constexpr Rate kRates[] = {
    {B50, 50},           {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},         {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},
#ifdef B230400
    {B230400, 230400},
#endif
#ifdef B460800
    {B460800, 460800},
#endif
#ifdef B500000
    {B500000, 500000},
#endif
#ifdef B576000
    {B576000, 576000},
#endif
#ifdef B921600
    {B921600, 921600},
#endif
#ifdef B1000000
    {B1000000, 1000000},
#endif
#ifdef B1152000
    {B1152000, 1152000},
#endif
#ifdef B1500000
    {B1500000, 1500000},
#endif
#ifdef B2000000
    {B2000000, 2000000},
#endif
#ifdef B2500000
    {B2500000, 2500000},
#endif
#ifdef B3000000
    {B3000000, 3000000},
#endif
#ifdef B3500000
    {B3500000, 3500000},
#endif
#ifdef B4000000
    {B4000000, 4000000},
#endif
};

// Exact matches only: 115200 gives B115200, while 115201 gives nothing rather than the nearest
// rate.
std::optional<speed_t> SpeedOf(int baud) {
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            return rate.speed;
        }
    }
    return std::nullopt;
}

// A speed_t is a system code that need not equal the rate, hence the search. B0 is not in the
// table, so it gives 0 like an unknown code.
int BaudOf(speed_t speed) {
    for (const Rate& rate : kRates) {
        if (rate.speed == speed) {
            return rate.baud;
        }
    }
    return 0;
}

// An optional, because no flag value is free to mean failure: CS5 is 0 on Linux.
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

// The mark and space parities are "sticky": the parity bit is PARODD's, whatever the data.
#ifdef CMSPAR
constexpr tcflag_t kStickyParity = CMSPAR;
#else
// With 0, clearing this flag in ApplyFormat changes nothing, and ParityFlags turns Mark and Space
// down instead of setting plain odd or even parity.
constexpr tcflag_t kStickyParity = 0;
#endif

std::optional<tcflag_t> ParityFlags(Parity parity) {
    switch (parity) {
    case Parity::None:
        return 0;
    case Parity::Even:
        return PARENB;
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Mark:
        // Under sticky parity PARODD picks the constant bit: set for mark (1), left out for space
        // (0).
        return kStickyParity == 0 ? std::nullopt
                                  : std::optional<tcflag_t>(PARENB | kStickyParity | PARODD);
    case Parity::Space:
        return kStickyParity == 0 ? std::nullopt : std::optional<tcflag_t>(PARENB | kStickyParity);
    }
    return std::nullopt;
}

Parity ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) {
        return Parity::None;
    }
    const bool odd = (cflag & PARODD) != 0;
    // The sticky flag has to be looked at before odd and even: PARENB with PARODD reads as Odd
    // without it and as Mark with it.
    if (kStickyParity != 0 && (cflag & kStickyParity) != 0) {
        return odd ? Parity::Mark : Parity::Space;
    }
    return odd ? Parity::Odd : Parity::Even;
}

} // namespace

bool ApplyFormat(termios& tio, const LineFormat& format) {
    const std::optional<speed_t> speed = SpeedOf(format.baud);
    const std::optional<tcflag_t> size = CharacterSize(format.dataBits);
    const std::optional<tcflag_t> parity = ParityFlags(format.parity);
    // Everything is checked before the first change to `tio`; 8 data bits without parity but with
    // 3 stop bits ends here.
    if (!speed || !size || !parity || (format.stopBits != 1 && format.stopBits != 2)) {
        errno = EINVAL;
        return false;
    }
    // The old framing must go first, since the new bits are ORed in: on Linux, CS7 over a leftover
    // CS8 would still read as CS8.
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | kStickyParity);
    tio.c_cflag |= *size | *parity;
    if (format.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    return true;
}

LineFormat FormatOf(const termios& tio) {
    LineFormat format;
    // The output rate stands for both directions, as ApplyFormat sets the two alike.
    format.baud = BaudOf(::cfgetospeed(&tio));
    format.dataBits = DataBitsOf(tio.c_cflag);
    format.parity = ParityOf(tio.c_cflag);
    format.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return format;
}

std::optional<LineFormat> ReadFormat(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return std::nullopt;
    }
    return FormatOf(tio);
}

bool IsSupportedBaud(int baud) {
    return SpeedOf(baud).has_value();
}

bool SetRaw(int fd, const LineFormat& format) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    // Must follow cfmakeraw, which itself sets 8 data bits and no parity: the other way round, a
    // 7-bit even format would be lost.
    if (!ApplyFormat(tio, format)) {
        return false;
    }
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte satisfies a read, and no timer runs: an empty line then reads as EAGAIN on a
    // non-blocking descriptor, so that a read of 0 bytes can only mean end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

void RequestLowLatency(int fd) {
#ifdef __linux__
    serial_struct serial{};
    // Written only when the flag is missing. A failure of either call is ignored, since the line
    // works without it.
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    static_cast<void>(fd);
#endif
}

bool SetWakeCount(int fd, int count) {
    // VMIN is a single byte: 256 would be cast to 0, and with VMIN and VTIME both 0 an empty line
    // reads as 0 bytes, which ReadSome reports as Lost.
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
