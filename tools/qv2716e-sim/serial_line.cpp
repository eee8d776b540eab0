#include "serial_line.h"

#include "line_setup.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace qv::sim {
namespace {

// A paced byte that finds no room in this long is given up: nobody is reading the line.
constexpr std::chrono::milliseconds kPacedByteRoom{100};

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

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

tty::LineFormat FormatOf(int baud) {
    if (!tty::IsSupportedBaud(baud)) {
        throw std::runtime_error("unsupported baud rate " + std::to_string(baud));
    }
    return tty::LineFormat{baud};
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int RemainingMs(SerialLine::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SerialLine::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

timespec ToTimespec(SerialLine::Clock::time_point at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

SerialLine::SerialLine(int baud) {
    char name[256] = {};
    if (openpty(&fd_, &heldSlave_, name, nullptr, nullptr) != 0) {
        throw SystemError("cannot create a pseudo-terminal");
    }
    path_ = name;
    try {
        if (!tty::SetRaw(heldSlave_, FormatOf(baud))) {
            throw SystemError("cannot set up " + path_);
        }
    } catch (...) {
        ::close(fd_);
        ::close(heldSlave_);
        throw;
    }
    SetNonBlocking(fd_);
}

SerialLine::SerialLine(const std::string& device, int baud) : path_(device) {
    if (!device_.open(device, FormatOf(baud))) {
        throw std::runtime_error(device_.errorText());
    }
    fd_ = device_.fd();
}

SerialLine::~SerialLine() {
    if (heldSlave_ >= 0) {
        ::close(heldSlave_);
    }
    if (!device_.isOpen() && fd_ >= 0) {
        ::close(fd_); // the pseudo-terminal's master; the device closes itself
    }
}

std::optional<int> SerialLine::baud() const {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        return std::nullopt;
    }
    return BaudOf(cfgetospeed(&tio));
}

SerialLine::ReadResult SerialLine::read(std::vector<std::uint8_t>& out) {
    std::uint8_t buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        out.insert(out.end(), buf, buf + n);
        return ReadResult::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return ReadResult::Nothing;
    }
    return ReadResult::HungUp; // end of file, or EIO from a pseudo-terminal without a peer
}

std::size_t SerialLine::write(std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds limit) {
    return writeWithin(bytes, Clock::now() + limit);
}

std::size_t SerialLine::writePaced(std::span<const std::uint8_t> bytes, Clock::time_point start,
                                   Clock::duration characterTime) {
    std::size_t done = 0;
    for (const std::uint8_t byte : bytes) {
        const timespec at = ToTimespec(start + static_cast<int>(done) * characterTime);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        if (writeWithin(std::span(&byte, 1), Clock::now() + kPacedByteRoom) != 1) {
            break;
        }
        ++done;
    }
    return done;
}

std::size_t SerialLine::writeWithin(std::span<const std::uint8_t> bytes,
                                    Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
    }
    return done;
}

} // namespace qv::sim
