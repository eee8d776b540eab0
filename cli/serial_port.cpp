#include "serial_port.h"

#include "line_gone.h"
#include "line_setup.h"
#include "line_timing.h"
#include "port_error.h"
#include "stop_signal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qv::cli {
namespace {

timespec Remaining(SerialPort::Clock::time_point deadline) {
    const auto left = deadline - SerialPort::Clock::now();
    if (left <= SerialPort::Clock::duration::zero()) {
        return {0, 0};
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

SerialPort::SerialPort(const std::string& device, int baud) : device_(device), baud_(baud) {
    if (!tty_.open(device, tty::LineFormat{baud})) {
        throw PortError(PortError::Stage::Open, tty_.errorText());
    }
}

void SerialPort::setBaud(int baud) {
    // A request still leaving the line would be cut off, or sent on at the new rate.
    if (::tcdrain(tty_.fd()) != 0 && errno != EINTR) {
        fail("draining", errno);
    }
    if (!tty::SetRaw(tty_.fd(), tty::LineFormat{baud})) {
        fail("setting " + std::to_string(baud) + " baud on", errno);
    }
    baud_ = baud;
    discardInput();
}

void SerialPort::fail(const std::string& what, int error) const {
    if (tty::IsGoneError(error)) {
        wentAway();
    }
    throw PortError(PortError::Stage::Transfer,
                    what + " " + device_ + " failed: " + std::strerror(error));
}

void SerialPort::wentAway() const {
    throw PortError(PortError::Stage::Transfer, tty::WentAwayText(device_));
}

void SerialPort::discardInput() {
    tcflush(tty_.fd(), TCIFLUSH);
}

bool SerialPort::write(std::span<const std::uint8_t> bytes, Clock::time_point deadline,
                       const sigset_t* waitMask) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(tty_.fd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fail("writing to", errno);
        }
        switch (waitFor(POLLOUT, deadline, waitMask)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            fail("writing to", ETIMEDOUT);
        case Wait::Interrupted:
            return false;
        }
    }
    return true;
}

SerialPort::Clock::duration SerialPort::transmitTime(std::size_t bytes) const {
    return WireTime(bytes, baud_);
}

SerialPort::Wait SerialPort::waitReadable(Clock::time_point deadline, const sigset_t* waitMask) {
    return waitFor(POLLIN, deadline, waitMask);
}

SerialPort::Wait SerialPort::waitFor(short events, Clock::time_point deadline,
                                     const sigset_t* waitMask) {
    pollfd p{tty_.fd(), events, 0};
    const timespec left = Remaining(deadline);
    const int n = ppoll(&p, 1, &left, waitMask);
    if (n < 0) {
        if (errno == EINTR) {
            return Wait::Interrupted;
        }
        fail("waiting for", errno);
    }
    if (n == 0) {
        return Wait::TimedOut;
    }
    // A hung-up line wakes every wait at once, often with POLLIN as well, and never has a byte
    // to give: it ends the command rather than the wait.
    if (tty::IsGone(p.revents)) {
        wentAway();
    }
    return Wait::Ready;
}

void SerialPort::readAvailable(std::vector<std::uint8_t>& out) {
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(tty_.fd(), buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n == 0) {
            // The line is raw with one byte a read's minimum: an empty live line reads as
            // EAGAIN, so end of file means the device is gone.
            wentAway();
        }
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        fail("reading from", errno);
    }
}

bool SerialPort::idleUntil(Clock::time_point at, const StopSignal& stop) {
    while (!stop.raised()) {
        if (Clock::now() >= at) {
            return true;
        }
        // No events asked for: only a hang-up or an error of the line, or a signal, ends the
        // wait before its time.
        waitFor(0, at, stop.waitMask());
    }
    return false;
}

} // namespace qv::cli
