#include "serial_line.h"

#include "line_setup.h"
#include "open_stream.h"
#include "pty_stream.h"
#include "write_all.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace qv::sim {
namespace {

// A paced byte that finds no room in this long is given up: nobody is reading the line.
constexpr std::chrono::milliseconds kPacedByteRoom{100};

transport::LineFormat FormatOf(int baud) {
    if (!tty::IsSupportedBaud(baud)) {
        throw std::runtime_error("unsupported baud rate " + std::to_string(baud));
    }
    return transport::LineFormat{baud};
}

// The line, opened; its refusal as an exception.
std::unique_ptr<transport::ByteStream> Opened(std::unique_ptr<transport::ByteStream> line) {
    if (!line->isOpen()) {
        throw std::runtime_error(line->openError());
    }
    return line;
}

std::unique_ptr<transport::ByteStream> NewPty(const transport::LineFormat& format) {
    auto pty = std::make_unique<PtyStream>();
    pty->open(PtyStream::kMultiplexer, format);
    return pty;
}

timespec ToTimespec(SerialLine::Clock::time_point at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

SerialLine::SerialLine(int baud) : line_(Opened(NewPty(FormatOf(baud)))) {}

SerialLine::SerialLine(const std::string& device, int baud)
    : line_(Opened(transport::OpenStream(device, FormatOf(baud)))) {}

SerialLine::SerialLine(const transport::Endpoint& listen, int baud,
                       std::chrono::milliseconds responseTimeout) {
    if (listen.scheme == transport::Scheme::ModbusTcp) {
        auto gateway = std::make_unique<GatewayStream>(responseTimeout);
        gateway->open(transport::EndpointText(listen), FormatOf(baud));
        gateway_ = gateway.get();
        line_ = Opened(std::move(gateway));
        return;
    }
    auto listener = std::make_unique<ListenStream>();
    listener->open(transport::EndpointText(listen), FormatOf(baud));
    listener_ = listener.get();
    line_ = Opened(std::move(listener));
}

void SerialLine::reportClientsTo(ListenStream::Note note) {
    if (listener_ != nullptr) {
        listener_->reportTo(std::move(note));
    } else if (gateway_ != nullptr) {
        gateway_->reportTo(std::move(note));
    }
}

std::uint64_t SerialLine::clientsTaken() const {
    return listener_ != nullptr ? listener_->clientsTaken() : 0;
}

std::optional<int> SerialLine::baud() const {
    const std::optional<transport::LineFormat> format = line_->format();
    if (!format) {
        return std::nullopt;
    }
    return format->baud;
}

SerialLine::ReadResult SerialLine::read(std::vector<std::uint8_t>& out) {
    std::uint8_t buf[512];
    const transport::Result got = line_->read(buf);
    switch (got.status) {
    case transport::Status::Done:
        out.insert(out.end(), buf, buf + got.bytes);
        return ReadResult::Data;
    case transport::Status::NotNow:
        return ReadResult::Nothing;
    case transport::Status::Lost:
    case transport::Status::Failed:
        break;
    }
    return ReadResult::HungUp; // end of file, or EIO from a pseudo-terminal without a peer
}

void SerialLine::replyDue(Clock::time_point due) {
    if (gateway_ != nullptr) {
        gateway_->replyDue(due);
    }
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
    // A listener is waited on for what comes through a set of its sockets, which never says
    // there is room: room is the client's socket's. What is not written by the deadline, or
    // after a failure, is lost as on a line whose master stopped reading.
    return transport::WriteAll(*line_, bytes, deadline, nullptr,
                               listener_ != nullptr ? listener_->roomFd() : -1)
        .written;
}

} // namespace qv::sim
