#pragma once

#include "byte_stream.h"
#include "recorded_format.h"
#include "tcp_connection.h"

namespace qv::transport {

// A serial line reached through a serial server's raw TCP port (tcp://HOST:PORT): the line's
// bytes cross the connection unchanged, and nothing else does. The server's line runs at the
// rate it was set to on the server; setFormat() cannot change it and only records the rate the
// user says it runs at, so that the timing of requests and replies follows it. The connection
// is this stream's alone; a server that closes it or resets it makes the line Lost. A server that
// turns the client away with a line of text (ser2net's "Port already in use") fails the open
// with its words (InUse when they say the line is busy); words that come after the open are
// quoted by lostText().
class TcpStream final : public ByteStream {
public:
    explicit TcpStream(std::chrono::milliseconds openBound = kOpenBound,
                       std::chrono::milliseconds sentMargin = kSentMargin)
        : connection_(openBound, sentMargin) {}

    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return connection_.isOpen(); }
    Result close() override { return connection_.close(); }

    const std::string& where() const override { return connection_.where(); }
    OpenFailure openFailure() const override { return connection_.failure(); }
    const std::string& openError() const override { return connection_.error(); }

    int fd() const override { return connection_.fd(); }

    // One receive, at most the buffer's size: a server that sends without end never holds a
    // read longer than that.
    Result read(std::span<std::uint8_t> into) override;
    Result write(std::span<const std::uint8_t> bytes) override { return connection_.send(bytes); }

    Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override;
    Result drain() override;
    // Drops what the connection holds now, at most kDiscardBound bytes a call.
    Result discardInput() override;

    bool isLost(short revents) const override { return TcpConnection::IsLost(revents); }
    std::string lostText() const override { return connection_.lostText(); }
    OpenFailure turnedAwayAs() const override { return connection_.turnedAwayAs(); }

    bool setsLineRate() const override { return false; }
    RoundTrip* roundTrip() override { return &connection_.roundTrip(); }
    const RoundTrip* roundTrip() const override { return &connection_.roundTrip(); }

    std::string connectedAddress() const override { return connection_.connectedAddress(); }
    std::string formatProblem() const override { return format_.problem(); }

private:
    TcpConnection connection_;
    RecordedFormat format_;
};

} // namespace qv::transport
