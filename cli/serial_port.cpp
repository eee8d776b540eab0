#include "serial_port.h"

#include "port_error.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace qv::cli {
namespace {

speed_t SpeedOf(int baud) {
    switch (baud) {
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    default:
        return B9600;
    }
}

timespec Remaining(SerialPort::Clock::time_point deadline) {
    const auto left = deadline - SerialPort::Clock::now();
    if (left <= SerialPort::Clock::duration::zero()) {
        return {0, 0};
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::string Reason() {
    return std::strerror(errno);
}

} // namespace

SerialPort::SerialPort(const std::string& device, int baud) : device_(device), baud_(baud) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw PortError(PortError::Stage::Open, "cannot open " + device + ": " + Reason());
    }
    auto refuse = [&](const std::string& what) {
        const std::string text = what;
        ::close(fd_);
        fd_ = -1;
        throw PortError(PortError::Stage::Open, text);
    };
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        refuse(errno == EWOULDBLOCK ? device + " is in use by another program"
                                    : "cannot lock " + device + ": " + Reason());
    }
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        refuse(device + " is not a serial device: " + Reason());
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, SpeedOf(baud));
    cfsetospeed(&tio, SpeedOf(baud));
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        refuse("cannot set up " + device + ": " + Reason());
    }
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) {
        ::close(fd_); // also releases the lock
    }
}

void SerialPort::fail(const std::string& what) const {
    throw PortError(PortError::Stage::Transfer, what + " " + device_ + " failed: " + Reason());
}

void SerialPort::discardInput() {
    tcflush(fd_, TCIFLUSH);
}

void SerialPort::write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fail("writing to");
        }
        pollfd p{fd_, POLLOUT, 0};
        const timespec left = Remaining(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0) {
            errno = ETIMEDOUT;
            fail("writing to");
        }
        if (ppoll(&p, 1, &left, nullptr) < 0 && errno != EINTR) {
            fail("waiting to write to");
        }
    }
}

SerialPort::Clock::duration SerialPort::transmitTime(std::size_t bytes) const {
    // Ten bits a character (start, eight data, stop), rounded up to whole microseconds.
    const auto bits = static_cast<std::int64_t>(bytes) * 10;
    return std::chrono::microseconds((bits * 1'000'000 + baud_ - 1) / baud_);
}

SerialPort::Wait SerialPort::waitReadable(Clock::time_point deadline, const sigset_t* waitMask) {
    pollfd p{fd_, POLLIN, 0};
    const timespec left = Remaining(deadline);
    const int n = ppoll(&p, 1, &left, waitMask);
    if (n < 0) {
        if (errno == EINTR) {
            return Wait::Interrupted;
        }
        fail("waiting for");
    }
    if (n == 0) {
        return Wait::TimedOut;
    }
    if ((p.revents & POLLIN) == 0) {
        // Hung up (an adapter pulled, the far end of a pseudo-terminal gone): nothing will come.
        errno = EIO;
        fail("reading from");
    }
    return Wait::Ready;
}

void SerialPort::readAvailable(std::vector<std::uint8_t>& out) {
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EINTR) {
            return;
        }
        fail("reading from");
    }
}

} // namespace qv::cli
