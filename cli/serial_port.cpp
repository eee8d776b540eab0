#include "serial_port.h"

#include "line_timing.h"
#include "open_stream.h"
#include "port_error.h"
#include "stop_requested.h"
#include "stop_signal.h"
#include "write_all.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace qv::cli {
namespace {

using transport::Status;

} // namespace

SerialPort::SerialPort(const std::string& device, int baud, const StopSignal* stop)
    : device_(device), baud_(baud),
      line_(transport::OpenStream(device, transport::LineFormat{baud},
                                  stop != nullptr ? stop->openInterrupt()
                                                  : transport::OpenInterrupt{})) {
    if (!line_->isOpen()) {
        if (line_->openFailure() == transport::OpenFailure::Interrupted && stop != nullptr) {
            throw StopRequested(stop->signalNumber());
        }
        throw PortError(PortError::Stage::Open, line_->openError());
    }
}

void SerialPort::setBaud(int baud) {
    // A request still leaving the line would be cut off, or sent on at the new rate. A signal
    // that ends the wait leaves it to the rate change.
    check(line_->drain(), "draining");
    const transport::Result set = line_->setFormat(transport::LineFormat{baud});
    // A server that answers with another rate is worded by the stream, as at the open; a
    // refusal of the system by its errno.
    if (set.status == Status::Failed) {
        if (const std::string problem = line_->formatProblem(); !problem.empty()) {
            throw PortError(PortError::Stage::Transfer, problem);
        }
    }
    check(set, "setting " + std::to_string(baud) + " baud on");
    baud_ = baud;
    unanswered_.clear();
    discardInput();
}

void SerialPort::noteAnswered(Clock::duration sinceHandOver, std::size_t requestBytes,
                              std::size_t replyBytes) {
    if (transport::RoundTrip* timing = line_->roundTrip(); timing != nullptr) {
        timing->add(transport::ReplyRoundTrip(sinceHandOver, baud_, requestBytes, replyBytes));
    }
}

void SerialPort::check(const transport::Result& result, const std::string& what) const {
    if (result.status == Status::Lost) {
        wentAway();
    }
    if (result.status == Status::Failed) {
        fail(what, result.error);
    }
}

void SerialPort::fail(const std::string& what, int error) const {
    throw PortError(PortError::Stage::Transfer,
                    what + " " + device_ + " failed: " + std::strerror(error));
}

// A server that turned this program away never gave it the line, even when its words came after
// the open: that is a port that could not be opened, not one that went away.
void SerialPort::wentAway() const {
    const bool turnedAway = line_->turnedAwayAs() != transport::OpenFailure::None;
    throw PortError(turnedAway ? PortError::Stage::Open : PortError::Stage::Transfer,
                    line_->lostText());
}

void SerialPort::discardInput() {
    check(line_->discardInput(), "discarding the input of");
}

bool SerialPort::write(std::span<const std::uint8_t> bytes, Clock::time_point deadline,
                       const sigset_t* waitMask) {
    const transport::WriteOutcome outcome = transport::WriteAll(*line_, bytes, deadline, waitMask);
    switch (outcome.end) {
    case transport::WriteOutcome::End::Done:
        return true;
    case transport::WriteOutcome::End::Failed:
        check(outcome.failure, "writing to");
        fail("writing to", outcome.failure.error);
    case transport::WriteOutcome::End::TimedOut:
        fail("writing to", ETIMEDOUT);
    case transport::WriteOutcome::End::Interrupted:
        return false;
    case transport::WriteOutcome::End::Lost:
        wentAway();
    }
    return false;
}

SerialPort::Clock::duration SerialPort::transmitTime(std::size_t bytes) const {
    return WireTime(bytes, baud_);
}

SerialPort::Wait SerialPort::waitReadable(Clock::time_point deadline, const sigset_t* waitMask) {
    return waitFor(POLLIN, deadline, waitMask);
}

SerialPort::Wait SerialPort::waitFor(short events, Clock::time_point deadline,
                                     const sigset_t* waitMask) {
    pollfd p{line_->fd(), events, 0};
    const timespec left = transport::TimeLeft(deadline);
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
    if (line_->isLost(p.revents)) {
        wentAway();
    }
    return Wait::Ready;
}

std::size_t SerialPort::readAvailable(std::vector<std::uint8_t>& out, std::size_t keep) {
    std::array<std::uint8_t, 4096> buf{};
    std::size_t taken = 0;
    std::size_t dropped = 0;
    while (taken < kReadBound) {
        const transport::Result got = line_->read(buf);
        check(got, "reading from");
        if (got.status == Status::NotNow) {
            break;
        }
        taken += got.bytes;
        const std::size_t room = keep > out.size() ? keep - out.size() : 0;
        const std::size_t kept = std::min(room, got.bytes);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(kept));
        dropped += got.bytes - kept;
    }
    return dropped;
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
