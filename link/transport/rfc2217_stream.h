#pragma once

#include "byte_stream.h"
#include "com_port_option.h"
#include "tcp_connection.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::transport {

// How long a serial server is given to agree to the COM-PORT-OPTION and to acknowledge the
// line's settings: it answers within a round trip and the time it takes to set its own device,
// a few milliseconds; 3 s covers a slow network without leaving a scan waiting long on a server
// that will never answer.
inline constexpr std::chrono::milliseconds kAnswerBound{3000};

// A serial line reached through a serial server that speaks Telnet with the COM-PORT-OPTION
// (rfc2217://HOST:PORT): the line's bytes travel as Telnet data in binary mode (0xFF doubled on
// the wire, CR and NUL untouched), and the rate and framing of the server's own line are set
// from here and acknowledged by the server. The Telnet layer is libtelnet's; the option's
// numbers are com_port_option.h's. Modem-control lines are left alone: a server in front of a
// line without them does not acknowledge their setting.
class Rfc2217Stream final : public ByteStream {
public:
    explicit Rfc2217Stream(std::chrono::milliseconds connectBound = kConnectBound,
                           std::chrono::milliseconds answerBound = kAnswerBound);
    ~Rfc2217Stream() override;

    // Connects, then sets the server's line to the format and waits for the server's
    // acknowledgement of every setting (CannotSetUp when one is missing or differs).
    bool open(const std::string& where, const tty::LineFormat& format) override;
    bool isOpen() const override { return connection_.isOpen(); }
    Result close() override;

    const std::string& where() const override { return connection_.where(); }
    OpenFailure openFailure() const override { return connection_.failure(); }
    const std::string& openError() const override { return connection_.error(); }

    int fd() const override { return connection_.fd(); }

    // The line's bytes among what the connection holds now; NotNow when it held only Telnet
    // commands (they are taken care of meanwhile).
    Result read(std::span<std::uint8_t> into) override;
    Result write(std::span<const std::uint8_t> bytes) override;

    // Sets the server's line and returns once the server acknowledged every setting as asked
    // (Failed with EINVAL when it set another value, ETIMEDOUT when it did not answer within
    // the bound). Bytes of the line that arrive meanwhile are dropped: they straddle the change.
    Result setFormat(const tty::LineFormat& format) override;
    std::optional<tty::LineFormat> format() const override;
    Result drain() override;
    // Drops what the connection holds now and asks the server to purge its receive buffer.
    Result discardInput() override;

    bool isLost(short revents) const override { return TcpConnection::IsLost(revents); }
    std::string lostText() const override;

    std::chrono::milliseconds replyAllowance() const override { return kNetworkReplyAllowance; }

private:
    struct TelnetFree {
        void operator()(telnet_t* telnet) const;
    };
    // How putting the server's line at a format went: the result, and for a failure the
    // sentence that says so.
    struct Settled {
        Result result;
        std::string problem;
    };

    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);

    Settled settle(const tty::LineFormat& format);
    // Takes in what the connection holds and sends what waits to be sent, until `done` or the
    // deadline (Failed with ETIMEDOUT).
    Result awaitUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point deadline);
    // One receive of at most `most` bytes, handed to the Telnet layer.
    Result takeIn(std::size_t most);
    // Sends what the Telnet layer gave for sending, as far as the socket takes it now.
    Result sendOut();
    void sendSetting(const rfc2217::Setting& setting);

    TcpConnection connection_;
    std::chrono::milliseconds answerBound_;
    std::unique_ptr<telnet_t, TelnetFree> telnet_;
    std::vector<std::uint8_t> received_; // the line's bytes, decoded
    std::vector<std::uint8_t> outgoing_; // wire bytes the socket did not take yet
    bool agreed_ = false;                // the server agreed to the COM-PORT-OPTION
    // The server's answers to the framing settings, by command (rate to stop size).
    std::array<std::optional<std::uint32_t>, 4> answers_;
    std::string protocolError_;
    tty::LineFormat format_;
};

} // namespace qv::transport
