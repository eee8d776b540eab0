#pragma once

#include "byte_stream.h"
#include "recorded_format.h"
#include "tcp_connection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::transport {

// How long a gateway may take to answer for its bus: the device's reply, or its own exception
// 0x0B once its wait for the device is over. Gateways are set to wait at most about a second for
// a device (their response timeout, commonly 100 ms to 1 s); a gateway answers every request
// within it, so silence costs this wait, and a device that is not there costs the gateway's own.
inline constexpr std::chrono::milliseconds kGatewayAnswerBound{1000};

// A sensor behind a MODBUS TCP gateway (modbus-tcp://HOST[:PORT]). The gateway carries requests
// and replies, not the line's bytes, so the stream translates at its edge and everything above
// it sees the RTU frames a serial line would carry:
// - each whole RTU request a write carries becomes a MODBUS TCP request (a new transaction
//   identifier, the frame's address as the unit identifier, the PDU without its check bytes);
//   what of a write is no whole request with its own check bytes (the poll's trailing 0x00)
//   belongs to no frame and is not sent;
// - the answer to the last request becomes the RTU reply it stands for (the unit identifier as
//   its address, the check bytes made here). An answer to an earlier request (one that came
//   after its request was given up), or from another unit, is dropped and counted
//   (repliesDropped), never read as the answer; so is a header no MODBUS TCP peer sends, with what
//   came with it, since the frames' edges are lost with it.
// The gateway's bus runs at the rate it was set to on the gateway: setFormat() only records the
// rate for the timing, as over raw TCP.
class ModbusTcpStream final : public ByteStream {
public:
    explicit ModbusTcpStream(std::chrono::milliseconds openBound = kOpenBound,
                             std::chrono::milliseconds sentMargin = kSentMargin)
        : connection_(openBound, sentMargin) {}

    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return connection_.isOpen(); }
    Result close() override;

    const std::string& where() const override { return connection_.where(); }
    OpenFailure openFailure() const override { return connection_.failure(); }
    const std::string& openError() const override { return connection_.error(); }

    int fd() const override { return connection_.fd(); }

    // The RTU reply made of the gateway's answer; NotNow until a whole answer has come.
    Result read(std::span<std::uint8_t> into) override;
    // Takes every byte: the whole requests among them go to the gateway now, or as soon as the
    // connection has room (NotNow while what an earlier write gave still waits for it).
    Result write(std::span<const std::uint8_t> bytes) override;

    Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override;
    Result drain() override;
    // Drops the answers that came so far (they answer requests before the next one), keeping the
    // frames' edges: an answer half come is dropped when the rest comes.
    Result discardInput() override;
    int pendingInput() const override { return static_cast<int>(replies_.size()); }

    bool isLost(short revents) const override { return TcpConnection::IsLost(revents); }
    std::string lostText() const override { return connection_.lostText(); }

    bool setsLineRate() const override { return false; }
    bool carriesBusFrames() const override { return false; }
    // The network's allowance and the gateway's wait for its bus (kGatewayAnswerBound).
    std::chrono::milliseconds replyAllowance() const override {
        return connection_.roundTrip().allowance() + kGatewayAnswerBound;
    }
    RoundTrip* roundTrip() override { return &connection_.roundTrip(); }
    const RoundTrip* roundTrip() const override { return &connection_.roundTrip(); }

    std::string connectedAddress() const override { return connection_.connectedAddress(); }
    std::string formatProblem() const override { return format_.problem(); }

    // Answers dropped since the open: to an earlier request, from another unit, or behind a
    // header no MODBUS TCP peer sends.
    std::uint64_t repliesDropped() const override { return dropped_; }
    // Bytes of writes that were no whole request, and not sent, since the open.
    std::uint64_t bytesNotCarried() const { return notCarried_; }

private:
    // What the last request sent waits for.
    struct Awaited {
        std::uint16_t transaction = 0;
        std::uint8_t unit = 0;
    };
    Result sendUnsent();
    // Takes the whole answers among what came: the awaited one (while `keep`) becomes the RTU
    // reply, the others are dropped.
    void takeAnswers(bool keep);
    void reset();

    TcpConnection connection_;
    RecordedFormat format_;
    std::uint16_t lastTransaction_ = 0;
    std::optional<Awaited> awaited_;
    std::vector<std::uint8_t> unsent_;   // requests the connection has not taken yet
    std::vector<std::uint8_t> received_; // what came and is not yet a whole answer
    std::vector<std::uint8_t> replies_;  // the RTU reply, until it is read
    std::uint64_t dropped_ = 0;
    std::uint64_t notCarried_ = 0;
};

} // namespace qv::transport
