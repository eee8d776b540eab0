#pragma once

#include "byte_stream.h"
#include "com_port_option.h"
#include "rfc2217_client.h"
#include "server_questions.h"
#include "tcp_connection.h"

#include <functional>
#include <memory>

namespace qv::transport {

// How long a serial server is given to agree to the COM-PORT-OPTION and to acknowledge the
// line's settings: it answers within a round trip and the time it takes to set its own device,
// a few milliseconds; 3 s covers a slow network without leaving a scan waiting long on a server
// that will never answer. An open takes at most kOpenBound to connect and this to set up.
inline constexpr std::chrono::milliseconds kAnswerBound{3000};

// How long a question to the server (a setting, a purge, the rate asked for) may stay
// unanswered before the server is taken for gone: it answers these itself, whatever its bus
// does, within a round trip. 10 s is many round trips of the slowest network a mast is reached
// over and a cellular link's stall with room to spare; the connection is then given up as lost,
// as when the server closes it.
inline constexpr std::chrono::seconds kServerSilenceBound{10};
// After this many requests without a byte of the line in return, the server is asked for its
// line's rate: a silent bus and a vanished server look the same until the server is asked
// something it must answer itself.
inline constexpr int kSilentWritesBeforeQuestion = 3;

// A serial line reached through a serial server that speaks Telnet with the COM-PORT-OPTION
// (rfc2217://HOST:PORT): the line's bytes travel as Telnet data in binary mode (0xFF doubled on
// the wire, CR and NUL untouched), and the rate and framing of the server's own line are set
// from here and acknowledged by the server. The Telnet side is rfc2217::ClientSession's; this
// stream moves its bytes over the connection. Modem-control lines are left alone: a server in
// front of a line without them does not acknowledge their setting. A Telnet fault of the server
// (see ClientSession) makes the line Lost, lostText() saying what was wrong. A server that turns
// the client away with a line of text as Telnet data and closes (ser2net's "Port already in use",
// after its own negotiation) fails the open with its words (InUse when they say the line is
// busy).
class Rfc2217Stream final : public ByteStream {
public:
    explicit Rfc2217Stream(std::chrono::milliseconds openBound = kOpenBound,
                           std::chrono::milliseconds answerBound = kAnswerBound,
                           std::chrono::milliseconds sentMargin = kSentMargin);
    ~Rfc2217Stream() override;

    // Connects, then sets the server's line to the format and waits for the server's
    // acknowledgement of every setting (CannotSetUp when one is missing or differs). The open's
    // interrupt ends each of these waits.
    bool open(const std::string& where, const transport::LineFormat& format) override;
    bool isOpen() const override { return connection_.isOpen(); }
    Result close() override;

    const std::string& where() const override { return connection_.where(); }
    OpenFailure openFailure() const override { return connection_.failure(); }
    const std::string& openError() const override { return connection_.error(); }

    int fd() const override { return connection_.fd(); }

    // One receive, of at most as many wire bytes as the buffer holds (Lost once the server left
    // a question unanswered for kServerSilenceBound, as every operation below) (so that every line
    // byte they hold fits it, and nothing decoded waits here unseen by a wait on fd()): Done with
    // the line's bytes among them, NotNow when they held only Telnet commands (taken care of
    // meanwhile) or nothing. A server that sends commands without end never holds a read longer
    // than one receive.
    Result read(std::span<std::uint8_t> into) override;
    Result write(std::span<const std::uint8_t> bytes) override;

    // Sets the server's line and returns once the server acknowledged every setting as asked
    // (Failed with EINVAL when it set another value, ETIMEDOUT when it did not answer within
    // the bound, formatProblem() saying which; NotNow when the open's interrupt said to stop
    // meanwhile). Bytes of the line that arrive meanwhile are dropped: they straddle the change.
    Result setFormat(const transport::LineFormat& format) override;
    std::optional<transport::LineFormat> format() const override;
    // What waits here for room in the socket (at most the answer bound), then the socket's own
    // queue (TcpConnection::waitSent).
    Result drain() override;
    // Drops what the connection holds now, at most kDiscardBound wire bytes a call (through the
    // Telnet layer, which still sees every byte), and asks the server to purge its receive
    // buffer.
    Result discardInput() override;

    bool isLost(short revents) const override { return TcpConnection::IsLost(revents); }
    std::string lostText() const override;
    OpenFailure turnedAwayAs() const override { return connection_.turnedAwayAs(); }

    RoundTrip* roundTrip() override { return &connection_.roundTrip(); }
    const RoundTrip* roundTrip() const override { return &connection_.roundTrip(); }

    std::string connectedAddress() const override { return connection_.connectedAddress(); }
    std::string formatProblem() const override { return formatProblem_; }

private:
    // How putting the server's line at a format went: the result, and for a failure the
    // sentence that says so.
    struct Settled {
        Result result;
        std::string problem;
        OpenFailure failure = OpenFailure::CannotSetUp; // what an open fails as
    };

    Settled settle(const transport::LineFormat& format);
    // Takes in what the connection holds and sends what waits to be sent, until `done` or the
    // deadline (Failed with ETIMEDOUT); NotNow with EINTR when the interrupt said to stop.
    Result awaitUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point deadline);
    // One receive of at most `into`'s size (4 KiB when it is empty: the line's bytes are then
    // dropped), handed to the Telnet side; Lost with EPROTO at its fault.
    Result takeIn(std::span<std::uint8_t> into, std::size_t& data);
    // Sends what the Telnet side gave for sending, as far as the socket takes it now.
    Result sendOut();
    Result faulted() const;
    // A setting joins what is to be sent, and the question it asks is noted.
    void ask(const rfc2217::Setting& setting);
    // The answers that came end their questions, each a round trip sample.
    void noteAnswers();
    // Lost (with ETIMEDOUT) once a question has gone unanswered for kServerSilenceBound.
    Result vanished();

    TcpConnection connection_;
    std::chrono::milliseconds answerBound_;
    std::unique_ptr<rfc2217::ClientSession> session_;
    transport::LineFormat format_;
    std::string formatProblem_;
    ServerQuestions questions_;
    int silentWrites_ = 0;
    bool silentServer_ = false;
};

} // namespace qv::transport
