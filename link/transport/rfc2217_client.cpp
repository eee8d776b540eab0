#include "rfc2217_client.h"

#include <algorithm>
#include <libtelnet.h>
#include <new>

namespace qv::transport::rfc2217 {
namespace {

// Binary both ways (a MODBUS frame is bytes, not text: no CR NUL or CR LF translation) and the
// COM-PORT-OPTION, which the client offers (WILL) and the server asks for (DO).
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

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

} // namespace

void ClientSession::TelnetFree::operator()(telnet_t* telnet) const {
    telnet_free(telnet);
}

ClientSession::ClientSession() {
    // No flags: libtelnet then passes the bytes on as they are, escaping only IAC.
    telnet_.reset(telnet_init(kOptions, &ClientSession::OnEvent, 0, this));
    if (!telnet_) {
        throw std::bad_alloc();
    }
}

ClientSession::~ClientSession() = default;

void ClientSession::start() {
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_WILL, kComPortOption);
}

ClientSession::Taken ClientSession::receive(std::span<const std::uint8_t> wire,
                                            std::span<std::uint8_t> into) {
    if (!fault_.empty() || wire.empty()) {
        return {};
    }
    into_ = into;
    taken_ = {};
    telnet_recv(telnet_.get(), reinterpret_cast<const char*>(wire.data()), wire.size());
    into_ = {};
    return taken_;
}

void ClientSession::sendData(std::span<const std::uint8_t> bytes) {
    telnet_send(telnet_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void ClientSession::sendSetting(const Setting& setting) {
    const std::vector<std::uint8_t> payload = Encode(setting, false);
    telnet_subnegotiation(telnet_.get(), kComPortOption,
                          reinterpret_cast<const char*>(payload.data()), payload.size());
}

void ClientSession::sent(std::size_t count) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(count, outgoing_.size())));
}

std::optional<std::uint32_t> ClientSession::answer(Command command) const {
    const std::optional<std::size_t> index = AnswerIndex(command);
    return index ? answers_[*index] : std::nullopt;
}

std::uint64_t ClientSession::answerCount(Command command) const {
    const auto index = static_cast<std::size_t>(command);
    return index < answerCounts_.size() ? answerCounts_[index] : 0;
}

void ClientSession::OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* self) {
    static_cast<ClientSession*>(self)->handle(*event);
}

void ClientSession::takeData(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t room = into_.size() - taken_.data;
    const std::size_t count = std::min(room, size);
    std::copy_n(bytes, count, into_.begin() + static_cast<std::ptrdiff_t>(taken_.data));
    taken_.data += count;
    taken_.dropped += size - count;
}

void ClientSession::queue(const std::uint8_t* bytes, std::size_t size) {
    outgoing_.insert(outgoing_.end(), bytes, bytes + size);
    if (outgoing_.size() > kOutgoingBound && fault_.empty()) {
        fault_ = "it asked for more answers than it took";
    }
}

void ClientSession::handle(const telnet_event_t& event) {
    if (!fault_.empty() && event.type != TELNET_EV_SEND) {
        // Past a fault nothing the server sent counts, not even the rest of the same piece.
        return;
    }
    switch (event.type) {
    case TELNET_EV_DATA:
        takeData(reinterpret_cast<const std::uint8_t*>(event.data.buffer), event.data.size);
        break;
    case TELNET_EV_SEND:
        queue(reinterpret_cast<const std::uint8_t*>(event.data.buffer), event.data.size);
        break;
    case TELNET_EV_DO:
        // A refusal (DONT) gives no event: libtelnet only notes it, and the wait for the
        // agreement ends at its bound.
        if (event.neg.telopt == kComPortOption) {
            agreed_ = true;
        }
        break;
    case TELNET_EV_SUBNEGOTIATION: {
        if (event.sub.telopt != kComPortOption) {
            break;
        }
        const std::optional<Decoded> decoded = Decode(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(event.sub.buffer), event.sub.size));
        // The server's notices of its line's and modem's state say nothing this side uses.
        if (!decoded || !decoded->fromServer) {
            break;
        }
        if (const std::optional<std::size_t> index = AnswerIndex(decoded->setting.command)) {
            answers_[*index] = decoded->setting.value;
        }
        const auto command = static_cast<std::size_t>(decoded->setting.command);
        if (command < answerCounts_.size()) {
            ++answerCounts_[command];
        }
        break;
    }
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // Past a broken Telnet sequence the bytes cannot be told apart: after a subnegotiation
        // too long for its buffer, libtelnet would hand the rest of it on as the line's bytes.
        fault_ = event.error.msg != nullptr ? event.error.msg : "a Telnet fault";
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet inflates whatever follows an IAC SB COMPRESS2 IAC SE, agreed or not, so a
        // few bytes on the wire would become kilobytes of the line's bytes. No serial server
        // compresses.
        fault_ = "it started compression (MCCP), which was never agreed";
        break;
    default:
        // Options not asked for: libtelnet refuses them itself.
        break;
    }
}

} // namespace qv::transport::rfc2217
