#include "rfc2217_stream.h"

#include "open_wait.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <poll.h>

namespace qv::transport {
namespace {

using Clock = std::chrono::steady_clock;
using rfc2217::Command;

// The most taken in at once: a read's own buffer bounds it further, so that what one receive
// decodes to always fits the buffer.
constexpr std::size_t kPiece = 4096;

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

Rfc2217Stream::Rfc2217Stream(std::chrono::milliseconds openBound,
                             std::chrono::milliseconds answerBound,
                             std::chrono::milliseconds sentMargin)
    : connection_(openBound, sentMargin), answerBound_(answerBound) {}

Rfc2217Stream::~Rfc2217Stream() = default;

bool Rfc2217Stream::open(const std::string& where, const transport::LineFormat& format) {
    session_.reset();
    formatProblem_.clear();
    if (!connection_.connect(where, Scheme::Rfc2217, openInterrupt())) {
        return false;
    }
    try {
        session_ = std::make_unique<rfc2217::ClientSession>();
    } catch (const std::bad_alloc&) {
        connection_.refuse(OpenFailure::CannotSetUp, "cannot set up Telnet for " +
                                                         connection_.hostPort() +
                                                         ": out of memory");
        return false;
    }
    questions_.clear();
    silentWrites_ = 0;
    silentServer_ = false;
    session_->start();
    const Settled settled = settle(format);
    if (settled.result.status != Status::Done) {
        const bool stopped = settled.result.status == Status::NotNow;
        session_.reset();
        connection_.refuse(stopped ? OpenFailure::Interrupted : settled.failure, settled.problem);
        return false;
    }
    return true;
}

Result Rfc2217Stream::close() {
    session_.reset();
    return connection_.close();
}

Rfc2217Stream::Settled Rfc2217Stream::settle(const transport::LineFormat& format) {
    const std::string& server = connection_.hostPort();
    auto failed = [this, &server](const Result& result, std::string otherwise) -> Settled {
        if (result.status == Status::Lost) {
            // A server that closes before the option is agreed may have said why.
            if (const auto said = connection_.parting()) {
                return {result, said->text, said->failure};
            }
            return {result, lostText()};
        }
        if (result.status == Status::NotNow) {
            return {result, StoppedText(server)};
        }
        return {result, std::move(otherwise)};
    };
    const auto deadline = Clock::now() + answerBound_;
    const Result agreed = awaitUntil([this] { return session_->agreed(); }, deadline);
    if (agreed.status != Status::Done) {
        return failed(agreed, server + " did not agree to the COM-PORT-OPTION (RFC 2217) within " +
                                  BoundText(answerBound_));
    }
    const std::vector<rfc2217::Setting> settings = rfc2217::SettingsFor(format);
    session_->forgetAnswers();
    for (const rfc2217::Setting& setting : settings) {
        ask(setting);
    }
    auto answered = [this, &settings] {
        return std::all_of(settings.begin(), settings.end(), [this](const rfc2217::Setting& s) {
            return session_->answer(s.command).has_value();
        });
    };
    const Result waited = awaitUntil(answered, deadline);
    if (waited.status == Status::Lost || waited.status == Status::NotNow) {
        return failed(waited, {});
    }
    for (const rfc2217::Setting& setting : settings) {
        const std::optional<std::uint32_t> answer = session_->answer(setting.command);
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

Result Rfc2217Stream::awaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        const Result sent = sendOut();
        if (sent.status == Status::Lost || sent.status == Status::Failed) {
            return sent;
        }
        if (done()) {
            return {};
        }
        pollfd p{connection_.fd(),
                 static_cast<short>(POLLIN | (session_->toSend().empty() ? 0 : POLLOUT)), 0};
        switch (WaitForOpen(std::span<pollfd>(&p, 1), deadline, openInterrupt())) {
        case OpenWait::TimedOut:
            return {Status::Failed, 0, ETIMEDOUT};
        case OpenWait::Stopped:
            return {Status::NotNow, 0, EINTR};
        case OpenWait::Failed:
            return {Status::Failed, 0, errno};
        case OpenWait::Ready:
            break;
        }
        // What comes of the line meanwhile belongs to neither format: dropped, though heard,
        // for a server that turns this client away says so as the line's data.
        std::uint8_t dropped[kPiece];
        std::size_t data = 0;
        const Result got = takeIn(dropped, data);
        connection_.hear(std::span<const std::uint8_t>(dropped, data));
        if (got.status == Status::Lost || got.status == Status::Failed) {
            return got;
        }
    }
}

Result Rfc2217Stream::faulted() const {
    return {Status::Lost, 0, EPROTO};
}

Result Rfc2217Stream::takeIn(std::span<std::uint8_t> into, std::size_t& data) {
    if (!session_->fault().empty()) {
        return faulted();
    }
    std::uint8_t piece[kPiece];
    const std::size_t most = into.empty() ? kPiece : std::min(into.size(), kPiece);
    const Result got = connection_.receive(std::span<std::uint8_t>(piece, most));
    if (got.status != Status::Done) {
        return got;
    }
    data = session_->receive(std::span<const std::uint8_t>(piece, got.bytes), into).data;
    if (!session_->fault().empty()) {
        return faulted();
    }
    noteAnswers();
    if (data > 0) {
        silentWrites_ = 0;
    }
    return got;
}

void Rfc2217Stream::ask(const rfc2217::Setting& setting) {
    session_->sendSetting(setting);
    questions_.asked(setting.command, Clock::now());
}

void Rfc2217Stream::noteAnswers() {
    const auto now = Clock::now();
    for (const Command command : {Command::SetBaudRate, Command::SetDataSize, Command::SetParity,
                                  Command::SetStopSize, Command::PurgeData}) {
        questions_.answered(command, session_->answerCount(command), now, connection_.roundTrip());
    }
}

Result Rfc2217Stream::vanished() {
    const auto since = questions_.unansweredSince();
    if (silentServer_ || (since && Clock::now() - *since >= kServerSilenceBound)) {
        silentServer_ = true;
        return {Status::Lost, 0, ETIMEDOUT};
    }
    return {};
}

Result Rfc2217Stream::sendOut() {
    while (!session_->toSend().empty()) {
        const Result sent = connection_.send(session_->toSend());
        if (sent.status != Status::Done) {
            return sent;
        }
        session_->sent(sent.bytes);
    }
    return {};
}

Result Rfc2217Stream::read(std::span<std::uint8_t> into) {
    if (!session_) {
        return {Status::Failed, 0, EBADF};
    }
    if (into.empty()) {
        return {};
    }
    if (const Result gone = vanished(); gone.status != Status::Done) {
        return gone;
    }
    std::size_t data = 0;
    const Result got = takeIn(into, data);
    if (got.status != Status::Done) {
        return got;
    }
    connection_.hear(into.first(data));
    // The answers to what came (the server's negotiation) leave as the socket takes them.
    const Result sent = sendOut();
    if (sent.status == Status::Lost || sent.status == Status::Failed) {
        return sent;
    }
    return data > 0 ? Result{Status::Done, data, 0} : Result{Status::NotNow, 0, 0};
}

Result Rfc2217Stream::write(std::span<const std::uint8_t> bytes) {
    if (!session_) {
        return {Status::Failed, 0, EBADF};
    }
    if (!session_->fault().empty()) {
        return faulted();
    }
    if (const Result gone = vanished(); gone.status != Status::Done) {
        return gone;
    }
    // Requests that bring nothing back may meet a silent bus or a server that vanished: the
    // server is asked for its line's rate, which it answers itself whatever the bus does.
    if (++silentWrites_ >= kSilentWritesBeforeQuestion && !questions_.open(Command::SetBaudRate)) {
        ask({Command::SetBaudRate, 0});
        silentWrites_ = 0;
    }
    const Result earlier = sendOut();
    if (earlier.status != Status::Done) {
        return earlier;
    }
    // Taken in pieces, so that what waits here for the socket stays small.
    const std::span<const std::uint8_t> taken = bytes.first(std::min(bytes.size(), kPiece));
    session_->sendData(taken);
    const Result sent = sendOut();
    if (sent.status == Status::Lost || sent.status == Status::Failed) {
        return sent;
    }
    // What the socket did not take goes with the next write, read or drain.
    return {Status::Done, taken.size(), 0};
}

Result Rfc2217Stream::setFormat(const transport::LineFormat& format) {
    if (!session_) {
        return {Status::Failed, 0, EBADF};
    }
    if (format.baud <= 0) {
        formatProblem_ = "the rate " + std::to_string(format.baud) + " asked of " +
                         connection_.hostPort() + " is not a rate";
        return {Status::Failed, 0, EINVAL};
    }
    const Settled settled = settle(format);
    formatProblem_ =
        settled.result.status == Status::Done || settled.result.status == Status::NotNow
            ? std::string()
            : settled.problem;
    return settled.result;
}

std::optional<transport::LineFormat> Rfc2217Stream::format() const {
    if (!session_) {
        return std::nullopt;
    }
    return format_;
}

Result Rfc2217Stream::drain() {
    if (!session_) {
        return {Status::Failed, 0, EBADF};
    }
    // First what waits here for room in the socket (only a server that stopped taking bytes
    // leaves any), then the socket's own queue. When the server's line has sent them on is not
    // told: the option has no question for it.
    const auto deadline = Clock::now() + answerBound_;
    for (;;) {
        const Result sent = sendOut();
        if (sent.status == Status::Lost || sent.status == Status::Failed) {
            return sent;
        }
        if (session_->toSend().empty()) {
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
    if (!session_) {
        return {Status::Failed, 0, EBADF};
    }
    // Through the Telnet layer, not past it: an answer among the dropped bytes still counts,
    // and a command cut in two by the socket must not be mistaken for data afterwards. The
    // line's bytes are dropped as they are decoded, never gathered.
    const Result dropped =
        connection_.receiveNow(kDiscardBound, [this](std::span<const std::uint8_t> piece) {
            // Telnet data is never longer than the bytes that carried it: a piece fits.
            std::uint8_t line[kPiece];
            const std::size_t data = session_->receive(piece, line).data;
            connection_.hear(std::span<const std::uint8_t>(line, data));
        });
    if (!session_->fault().empty()) {
        return faulted();
    }
    if (dropped.status != Status::Done) {
        return dropped;
    }
    noteAnswers();
    if (const Result gone = vanished(); gone.status != Status::Done) {
        return gone;
    }
    // And what the server received from its line and did not send yet. Its acknowledgement is
    // not waited for: it changes nothing here, but it measures the round trip.
    ask({Command::PurgeData, rfc2217::kPurgeReceive});
    const Result sent = sendOut();
    return sent.status == Status::NotNow ? Result{} : sent;
}

std::string Rfc2217Stream::lostText() const {
    if (silentServer_) {
        return connection_.lostText() + ": the server answered nothing for " +
               BoundText(
                   std::chrono::duration_cast<std::chrono::milliseconds>(kServerSilenceBound));
    }
    if (session_ && !session_->fault().empty()) {
        return connection_.lostText() + ": the server broke the Telnet protocol (" +
               session_->fault() + ")";
    }
    return connection_.lostText();
}

} // namespace qv::transport
