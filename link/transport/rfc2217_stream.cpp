#include "rfc2217_stream.h"

#include <algorithm>
#include <cerrno>
#include <libtelnet.h>
#include <poll.h>

namespace qv::transport {
namespace {

using Clock = std::chrono::steady_clock;
using rfc2217::Command;

// Binary both ways (a MODBUS frame is bytes, not text: no CR NUL or CR LF translation) and the
// COM-PORT-OPTION, which the client offers (WILL) and the server asks for (DO).
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {rfc2217::kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The most taken in at once: a read's own buffer bounds what one receive may decode into, so
// that no decoded byte waits inside the stream while its descriptor shows nothing to read.
constexpr std::size_t kPiece = 4096;

// The framing settings' place among the answers: SET-BAUDRATE (1) to SET-STOPSIZE (4).
std::optional<std::size_t> AnswerIndex(Command command) {
    const auto code = static_cast<std::size_t>(command);
    const auto first = static_cast<std::size_t>(Command::SetBaudRate);
    const auto last = static_cast<std::size_t>(Command::SetStopSize);
    if (code < first || code > last) {
        return std::nullopt;
    }
    return code - first;
}

const char* SettingName(Command command) {
    switch (command) {
    case Command::SetBaudRate:
        return "rate";
    case Command::SetDataSize:
        return "character size";
    case Command::SetParity:
        return "parity";
    case Command::SetStopSize:
        return "stop size";
    default:
        return "setting";
    }
}

} // namespace

void Rfc2217Stream::TelnetFree::operator()(telnet_t* telnet) const {
    telnet_free(telnet);
}

Rfc2217Stream::Rfc2217Stream(std::chrono::milliseconds connectBound,
                             std::chrono::milliseconds answerBound)
    : connection_(connectBound), answerBound_(answerBound) {}

Rfc2217Stream::~Rfc2217Stream() = default;

void Rfc2217Stream::OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* self) {
    static_cast<Rfc2217Stream*>(self)->handle(*event);
}

void Rfc2217Stream::handle(const telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data.buffer);
        received_.insert(received_.end(), bytes, bytes + event.data.size);
        break;
    }
    case TELNET_EV_SEND: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data.buffer);
        outgoing_.insert(outgoing_.end(), bytes, bytes + event.data.size);
        break;
    }
    case TELNET_EV_DO:
        // A refusal (DONT) gives no event: libtelnet only notes it, and the wait for the
        // agreement ends at its bound.
        if (event.neg.telopt == rfc2217::kComPortOption) {
            agreed_ = true;
        }
        break;
    case TELNET_EV_SUBNEGOTIATION: {
        if (event.sub.telopt != rfc2217::kComPortOption) {
            break;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.sub.buffer);
        const std::optional<rfc2217::Decoded> decoded =
            rfc2217::Decode(std::span<const std::uint8_t>(bytes, event.sub.size));
        // The server's notices of its line's and modem's state say nothing this stream uses.
        if (!decoded || !decoded->fromServer) {
            break;
        }
        if (const std::optional<std::size_t> index = AnswerIndex(decoded->setting.command)) {
            answers_[*index] = decoded->setting.value;
        }
        break;
    }
    case TELNET_EV_ERROR:
        // The byte stream cannot be trusted past a broken Telnet sequence.
        protocolError_ = event.error.msg;
        break;
    default:
        // Warnings (a recoverable oddity libtelnet copes with) and options not asked for.
        break;
    }
}

bool Rfc2217Stream::open(const std::string& where, const tty::LineFormat& format) {
    telnet_.reset();
    received_.clear();
    outgoing_.clear();
    agreed_ = false;
    protocolError_.clear();
    if (!connection_.connect(where, Scheme::Rfc2217)) {
        return false;
    }
    // No flags: libtelnet then passes the bytes on as they are, escaping only IAC.
    telnet_.reset(telnet_init(kOptions, &Rfc2217Stream::OnEvent, 0, this));
    if (!telnet_) {
        connection_.refuse(OpenFailure::CannotSetUp, "cannot set up Telnet for " +
                                                         connection_.hostPort() +
                                                         ": out of memory");
        return false;
    }
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_WILL, rfc2217::kComPortOption);
    const Settled settled = settle(format);
    if (settled.result.status != Status::Done) {
        telnet_.reset();
        connection_.refuse(OpenFailure::CannotSetUp, settled.problem);
        return false;
    }
    return true;
}

Result Rfc2217Stream::close() {
    telnet_.reset();
    received_.clear();
    outgoing_.clear();
    return connection_.close();
}

Rfc2217Stream::Settled Rfc2217Stream::settle(const tty::LineFormat& format) {
    const std::string& server = connection_.hostPort();
    const auto deadline = Clock::now() + answerBound_;
    const Result agreed = awaitUntil([this] { return agreed_; }, deadline);
    if (agreed.status != Status::Done) {
        return {agreed, agreed.status == Status::Lost
                            ? lostText()
                            : server + " did not agree to the COM-PORT-OPTION (RFC 2217) within " +
                                  BoundText(answerBound_)};
    }
    const std::vector<rfc2217::Setting> settings = rfc2217::SettingsFor(format);
    answers_.fill(std::nullopt);
    for (const rfc2217::Setting& setting : settings) {
        sendSetting(setting);
    }
    auto answered = [this, &settings] {
        return std::all_of(settings.begin(), settings.end(), [this](const rfc2217::Setting& s) {
            return answers_[*AnswerIndex(s.command)].has_value();
        });
    };
    const Result waited = awaitUntil(answered, deadline);
    // What came over the line while it changed belongs to neither format.
    received_.clear();
    if (waited.status == Status::Lost) {
        return {waited, lostText()};
    }
    for (const rfc2217::Setting& setting : settings) {
        const std::optional<std::uint32_t>& answer = answers_[*AnswerIndex(setting.command)];
        const std::string asked = std::string("the ") + SettingName(setting.command) + " " +
                                  std::to_string(setting.value);
        if (!answer) {
            return {waited.status == Status::Done ? Result{Status::Failed, 0, ETIMEDOUT} : waited,
                    server + " did not acknowledge " + asked + " within " +
                        BoundText(answerBound_)};
        }
        if (*answer != setting.value) {
            return {{Status::Failed, 0, EINVAL},
                    server + " set the " + SettingName(setting.command) + " to " +
                        std::to_string(*answer) + " where " + asked + " was asked"};
        }
    }
    format_ = format;
    return {};
}

void Rfc2217Stream::sendSetting(const rfc2217::Setting& setting) {
    const std::vector<std::uint8_t> payload = rfc2217::Encode(setting, false);
    telnet_subnegotiation(telnet_.get(), rfc2217::kComPortOption,
                          reinterpret_cast<const char*>(payload.data()), payload.size());
}

Result Rfc2217Stream::awaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        const Result sent = sendOut();
        if (sent.status == Status::Lost || sent.status == Status::Failed) {
            return sent;
        }
        if (done()) {
            return {};
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {Status::Failed, 0, ETIMEDOUT};
        }
        pollfd p{connection_.fd(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)),
                 0};
        if (::poll(&p, 1, PollMilliseconds(left)) < 0 && errno != EINTR) {
            return {Status::Failed, 0, errno};
        }
        const Result got = takeIn(kPiece);
        if (got.status == Status::Lost || got.status == Status::Failed) {
            return got;
        }
    }
}

Result Rfc2217Stream::takeIn(std::size_t most) {
    std::uint8_t piece[kPiece];
    const Result got = connection_.receive(std::span<std::uint8_t>(piece, std::min(most, kPiece)));
    if (got.status != Status::Done) {
        return got;
    }
    telnet_recv(telnet_.get(), reinterpret_cast<const char*>(piece), got.bytes);
    if (!protocolError_.empty()) {
        return {Status::Lost, 0, EPROTO};
    }
    return got;
}

Result Rfc2217Stream::sendOut() {
    while (!outgoing_.empty()) {
        const Result sent = connection_.send(outgoing_);
        if (sent.status != Status::Done) {
            return sent;
        }
        outgoing_.erase(outgoing_.begin(),
                        outgoing_.begin() + static_cast<std::ptrdiff_t>(sent.bytes));
    }
    return {};
}

Result Rfc2217Stream::read(std::span<std::uint8_t> into) {
    if (!telnet_) {
        return {Status::Failed, 0, EBADF};
    }
    if (!protocolError_.empty()) {
        return {Status::Lost, 0, EPROTO};
    }
    // What the socket takes in one go is never more than the caller's buffer, so that what it
    // decodes to is handed over whole and nothing waits here unseen by a wait on fd().
    while (received_.empty() && !into.empty()) {
        const Result got = takeIn(into.size());
        if (got.status != Status::Done) {
            return got;
        }
    }
    const std::size_t count = std::min(into.size(), received_.size());
    std::copy_n(received_.begin(), count, into.begin());
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
    return {Status::Done, count, 0};
}

Result Rfc2217Stream::write(std::span<const std::uint8_t> bytes) {
    if (!telnet_) {
        return {Status::Failed, 0, EBADF};
    }
    const Result earlier = sendOut();
    if (earlier.status != Status::Done) {
        return earlier;
    }
    // Taken in pieces, so that what waits here for the socket stays small.
    const std::span<const std::uint8_t> taken = bytes.first(std::min(bytes.size(), kPiece));
    telnet_send(telnet_.get(), reinterpret_cast<const char*>(taken.data()), taken.size());
    const Result sent = sendOut();
    if (sent.status == Status::Lost || sent.status == Status::Failed) {
        return sent;
    }
    // What the socket did not take goes with the next write, read or drain.
    return {Status::Done, taken.size(), 0};
}

Result Rfc2217Stream::setFormat(const tty::LineFormat& format) {
    if (!telnet_) {
        return {Status::Failed, 0, EBADF};
    }
    if (format.baud <= 0) {
        return {Status::Failed, 0, EINVAL};
    }
    return settle(format).result;
}

std::optional<tty::LineFormat> Rfc2217Stream::format() const {
    if (!telnet_) {
        return std::nullopt;
    }
    return format_;
}

Result Rfc2217Stream::drain() {
    if (!telnet_) {
        return {Status::Failed, 0, EBADF};
    }
    // First what waits here for room in the socket (only a server that stopped taking bytes
    // leaves any), then the socket's own queue. When the server's line has sent them on is not
    // told: the option has no question for it.
    const auto deadline = Clock::now() + answerBound_;
    while (!outgoing_.empty()) {
        const Result sent = sendOut();
        if (sent.status == Status::Lost || sent.status == Status::Failed) {
            return sent;
        }
        if (outgoing_.empty()) {
            break;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {Status::Failed, 0, ETIMEDOUT};
        }
        pollfd p{connection_.fd(), POLLOUT, 0};
        if (::poll(&p, 1, PollMilliseconds(left)) < 0) {
            return errno == EINTR ? Result{Status::NotNow, 0, 0} : Result{Status::Failed, 0, errno};
        }
    }
    return connection_.waitSent(format_.baud);
}

Result Rfc2217Stream::discardInput() {
    if (!telnet_) {
        return {Status::Failed, 0, EBADF};
    }
    // Through the Telnet layer, not past it: an answer among the dropped bytes still counts,
    // and a command cut in two by the socket must not be mistaken for data afterwards.
    const Result dropped = connection_.receiveAll([this](std::span<const std::uint8_t> piece) {
        telnet_recv(telnet_.get(), reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    received_.clear();
    if (dropped.status != Status::Done) {
        return dropped;
    }
    if (!protocolError_.empty()) {
        return {Status::Lost, 0, EPROTO};
    }
    // And what the server received from its line and did not send yet. Its acknowledgement is
    // not waited for: it changes nothing here.
    sendSetting({Command::PurgeData, rfc2217::kPurgeReceive});
    const Result sent = sendOut();
    return sent.status == Status::NotNow ? Result{} : sent;
}

std::string Rfc2217Stream::lostText() const {
    if (!protocolError_.empty()) {
        return connection_.lostText() + ": the server broke the Telnet protocol (" +
               protocolError_ + ")";
    }
    return connection_.lostText();
}

} // namespace qv::transport
