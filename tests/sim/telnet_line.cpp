/*
 * Runs a libtelnet client over a network connection and sorts what the server sends. Outgoing
 * calls go through libtelnet, which hands the encoded bytes back to OnEvent for writing to the
 * connection. Incoming bytes are read only while pump runs: it keeps a raw copy and feeds
 * libtelnet, whose events fill the data and answer buffers. readData and awaitAnswer pump until
 * their buffer has what they want or time runs out.
 */
#include "telnet_line.h"

#include <algorithm>
#include <libtelnet.h>
#include <stdexcept>

namespace qv::test {
namespace {

namespace rfc2217 = transport::rfc2217;

using Clock = std::chrono::steady_clock;

// For each option, what this end agrees to do and what it lets the server do; the -1 entry ends
// the table.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {rfc2217::kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

TelnetLine::TelnetLine(const std::string& url)
    : net_(url), telnet_(telnet_init(kOptions, &TelnetLine::OnEvent, 0, this)) {
    if (telnet_ == nullptr) {
        throw std::runtime_error("telnet_init failed");
    }
    // Each call sends at once through OnEvent, so negotiation waits for the constructor body, when
    // the connection and buffers exist. Binary is requested separately for each direction.
    telnet_negotiate(telnet_, TELNET_WILL, rfc2217::kComPortOption);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

TelnetLine::~TelnetLine() {
    telnet_free(telnet_);
}

void TelnetLine::send(std::span<const std::uint8_t> bytes) {
    // libtelnet doubles any 0xFF in the data, which would otherwise read as a Telnet command.
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TelnetLine::sendSetting(const rfc2217::Setting& setting) {
    const Bytes payload = rfc2217::Encode(setting, false);
    telnet_subnegotiation(telnet_, rfc2217::kComPortOption,
                          reinterpret_cast<const char*>(payload.data()), payload.size());
}

std::optional<std::uint32_t> TelnetLine::awaitAnswer(rfc2217::Command command,
                                                     std::chrono::milliseconds limit) {
    const auto isAnswer = [command](const rfc2217::Decoded& d) {
        return d.fromServer && d.setting.command == command;
    };
    // An answer that is already queued ends the wait at once, without reading.
    pump([&] { return std::any_of(answers_.begin(), answers_.end(), isAnswer); }, limit);
    const auto found = std::find_if(answers_.begin(), answers_.end(), isAnswer);
    if (found == answers_.end()) {
        return std::nullopt;
    }
    const std::uint32_t value = found->setting.value;
    // Each answer is used up once, oldest first; answers to other commands stay queued.
    answers_.erase(found);
    return value;
}

std::optional<std::uint32_t> TelnetLine::set(const rfc2217::Setting& setting) {
    sendSetting(setting);
    return awaitAnswer(setting.command);
}

Bytes TelnetLine::readData(std::size_t want, std::chrono::milliseconds limit) {
    // May return more than was wanted, or less when the limit passes.
    pump([&] { return data_.size() >= want; }, limit);
    Bytes out = std::move(data_);
    data_.clear();
    return out;
}

void TelnetLine::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        const Bytes got = net_.readUntil(
            [](const Bytes& b) { return !b.empty(); },
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (got.empty()) {
            return;
        }
        // Recorded before decoding, so the Telnet commands stay in the copy.
        wire_.insert(wire_.end(), got.begin(), got.end());
        telnet_recv(telnet_, reinterpret_cast<const char*>(got.data()), got.size());
    }
}

// Runs inside the libtelnet call that raised the event, with the object passed as user data.
void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto& line = *static_cast<TelnetLine*>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        line.data_.insert(line.data_.end(), event->data.buffer,
                          event->data.buffer + event->data.size);
        break;
    case TELNET_EV_SEND:
        line.net_.send(
            std::span(reinterpret_cast<const std::uint8_t*>(event->data.buffer), event->data.size));
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == rfc2217::kComPortOption) {
            if (const auto decoded = rfc2217::Decode(std::span(
                    reinterpret_cast<const std::uint8_t*>(event->sub.buffer), event->sub.size))) {
                line.answers_.push_back(*decoded);
            }
        }
        break;
    case TELNET_EV_ERROR:
        ADD_FAILURE() << "Telnet error from the server: " << event->error.msg;
        break;
    default:
        break;
    }
}

} // namespace qv::test
