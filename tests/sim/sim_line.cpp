/*
 * Drives the master's side of a serial line in the simulator's tests, and builds and takes apart
 * the frames that cross it. SimLine keeps a raw, non-blocking descriptor and waits in poll against
 * a fixed deadline, so a missing answer ends in a short result rather than a hang. The other reads
 * are built on readUntil, and transact is a send followed by a read. SimFixture starts the
 * simulator first, since its device path is what the line opens.
 */
#include "sim_line.h"

#include "crc16.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedOf(int baud) {
    switch (baud) {
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    default:
        throw std::invalid_argument("no such rate: " + std::to_string(baud));
    }
}

int RemainingMs(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left becomes a wait of 1 ms and not a poll that returns at once; a
    // deadline already past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

Bytes WithCrc(Bytes payload) {
    qv::AppendCrc(payload);
    return payload;
}

bool CrcOk(std::span<const std::uint8_t> frame) {
    return qv::HasValidCrc(frame);
}

Bytes ToolPoll(std::uint8_t address, std::uint8_t function, std::uint8_t start,
               std::uint8_t count) {
    Bytes frame = WithCrc({address, function, 0, start, 0, count});
    frame.push_back(0x00);
    return frame;
}

std::vector<std::uint16_t> RegisterValues(std::span<const std::uint8_t> reply) {
    std::vector<std::uint16_t> values;
    // The byte count at index 2 sets the end: with 4 there, i takes 3 and 5 and two values come
    // out. The size check ends a cut-off reply at its last whole pair. The caller must pass at
    // least three bytes.
    for (std::size_t i = 3; i + 1 < 3 + std::size_t{reply[2]} && i + 1 < reply.size(); i += 2) {
        values.push_back(static_cast<std::uint16_t>((reply[i] << 8) | reply[i + 1]));
    }
    return values;
}

bool WaitForLog(SimProcess& sim, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (sim.stderrText().find(text) == std::string::npos) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

SimLine::SimLine(const std::string& path, int baud) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    setBaud(baud);
}

SimLine::~SimLine() {
    ::close(fd_);
}

void SimLine::setBaud(int baud) {
    // Looked up before the line is touched, so a rate outside the table throws and leaves the
    // settings as they were.
    const speed_t speed = SpeedOf(baud);
    termios tio{};
    tcgetattr(fd_, &tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        throw std::runtime_error("cannot set the line to " + std::to_string(baud) + " baud");
    }
}

void SimLine::send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + kReplyLimit;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Nothing was written: a full buffer or an interrupted call waits for room until the one
        // deadline for the whole request, while another error fails the test without polling.
        pollfd p{fd_, POLLOUT, 0};
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            poll(&p, 1, RemainingMs(deadline)) <= 0) {
            ADD_FAILURE() << "the request could not be written to the line";
            return;
        }
    }
}

Bytes SimLine::readUntil(const std::function<bool(const Bytes&)>& done,
                         std::chrono::milliseconds limit) {
    Bytes out;
    const auto deadline = Clock::now() + limit;
    while (!done(out)) {
        pollfd p{fd_, POLLIN, 0};
        // A hang-up with no data left also ends the read, and what came before it is still
        // returned.
        if (poll(&p, 1, RemainingMs(deadline)) <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes SimLine::readBurst(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    Bytes out = read(1, limit);
    while (!out.empty()) {
        const Bytes more = read(1, quiet);
        if (more.empty()) {
            break;
        }
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// `want` is a minimum: readUntil takes up to 256 bytes at a time, so bytes that arrived together
// come back together, even beyond `want`.
Bytes SimLine::read(std::size_t want, std::chrono::milliseconds limit) {
    return readUntil([want](const Bytes& got) { return got.size() >= want; }, limit);
}

Bytes SimLine::transact(std::span<const std::uint8_t> request, std::size_t want) {
    send(request);
    return read(want);
}

void SimFixture::start(std::vector<std::string> args, int baud) {
    sim_ = std::make_unique<SimProcess>(std::move(args));
    line_ = std::make_unique<SimLine>(sim_->devicePath(), baud);
}

} // namespace qv::test
