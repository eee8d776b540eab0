#include "com_port_server.h"

#include <libtelnet.h>
#include <limits>
#include <optional>
#include <stdexcept>

namespace qv::sim {
namespace {

namespace rfc2217 = transport::rfc2217;

// The options this end takes part in: the COM-PORT-OPTION, and binary transmission both ways,
// without which 8-bit data may be mangled. libtelnet answers what the client asks for by this
// table and refuses all other options.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {rfc2217::kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

std::string CommandName(rfc2217::Command command) {
    switch (command) {
    case rfc2217::Command::SetBaudRate:
        return "SET-BAUDRATE";
    case rfc2217::Command::SetDataSize:
        return "SET-DATASIZE";
    case rfc2217::Command::SetParity:
        return "SET-PARITY";
    case rfc2217::Command::SetStopSize:
        return "SET-STOPSIZE";
    case rfc2217::Command::SetControl:
        return "SET-CONTROL";
    case rfc2217::Command::PurgeData:
        return "PURGE-DATA";
    default:
        break;
    }
    return "command " + std::to_string(static_cast<int>(command));
}

} // namespace

ComPortServer::ComPortServer(transport::LineFormat& format, Send send, Note note,
                             ReceiveBuffer received)
    : format_(format), send_(std::move(send)), note_(std::move(note)),
      received_(std::move(received)),
      telnet_(telnet_init(kOptions, &ComPortServer::OnEvent, 0, this)) {
    if (telnet_ == nullptr) {
        throw std::runtime_error("cannot set up a Telnet session");
    }
    telnet_negotiate(telnet_, TELNET_WILL, rfc2217::kComPortOption);
}

ComPortServer::~ComPortServer() {
    telnet_free(telnet_);
}

bool ComPortServer::receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data) {
    if (broken_) {
        return false;
    }
    data_ = &data;
    telnet_recv(telnet_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    data_ = nullptr;
    return !broken_;
}

void ComPortServer::send(std::span<const std::uint8_t> data) {
    telnet_send(telnet_, reinterpret_cast<const char*>(data.data()), data.size());
}

void ComPortServer::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto& server = *static_cast<ComPortServer*>(self);
    // libtelnet goes on after a fault with what follows it, taking the rest of a cut-off
    // subnegotiation as data: none of that is the client's line data or its settings.
    if (server.broken_ && event->type != TELNET_EV_SEND) {
        return;
    }
    switch (event->type) {
    case TELNET_EV_DATA:
        if (server.data_ != nullptr) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(event->data.buffer);
            server.data_->insert(server.data_->end(), bytes, bytes + event->data.size);
        }
        break;
    case TELNET_EV_SEND:
        server.send_(
            std::span(reinterpret_cast<const std::uint8_t*>(event->data.buffer), event->data.size));
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == rfc2217::kComPortOption) {
            server.answer(std::span(reinterpret_cast<const std::uint8_t*>(event->sub.buffer),
                                    event->sub.size));
        }
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        server.broken_ = true;
        server.problem_ = event->error.msg != nullptr ? event->error.msg : "unknown fault";
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet inflates whatever follows an IAC SB COMPRESS2 IAC SE, agreed or not: twenty
        // bytes on the wire would become kilobytes of "line data". No serial server compresses.
        server.broken_ = true;
        server.problem_ = "it started compression (MCCP), which was never agreed";
        break;
    default:
        break;
    }
}

// A framing setting is put into the line and answered with the value now in force (the one
// asked for, or the old one when it was a question or was refused); SET-CONTROL and PURGE-DATA
// are answered as given. Anything else a server may ignore.
void ComPortServer::answer(std::span<const std::uint8_t> payload) {
    // FLOWCONTROL-SUSPEND and -RESUME carry no value and get no answer: the client cannot take
    // more of the line's data for now, or can again.
    if (payload.size() == 1 &&
        (payload[0] == static_cast<std::uint8_t>(rfc2217::Command::FlowControlSuspend) ||
         payload[0] == static_cast<std::uint8_t>(rfc2217::Command::FlowControlResume))) {
        const bool suspend =
            payload[0] == static_cast<std::uint8_t>(rfc2217::Command::FlowControlSuspend);
        received_.hold(suspend);
        if (note_) {
            note_(suspend ? "FLOWCONTROL-SUSPEND" : "FLOWCONTROL-RESUME");
        }
        return;
    }
    const std::optional<rfc2217::Decoded> decoded = rfc2217::Decode(payload);
    if (!decoded || decoded->fromServer) {
        return;
    }
    rfc2217::Setting setting = decoded->setting;
    switch (setting.command) {
    case rfc2217::Command::SetBaudRate:
    case rfc2217::Command::SetDataSize:
    case rfc2217::Command::SetParity:
    case rfc2217::Command::SetStopSize: {
        const std::uint32_t asked = setting.value;
        // A rate is taken only where a terminal could run: 1 or 3 baud is no line's rate.
        const bool runnable =
            setting.command != rfc2217::Command::SetBaudRate || asked == 0 ||
            (asked <= static_cast<std::uint32_t>(std::numeric_limits<int>::max()) &&
             tty::IsSupportedBaud(static_cast<int>(asked)));
        const bool taken = runnable && rfc2217::Apply(setting, format_);
        setting.value = inForce(setting.command);
        if (note_) {
            note_(CommandName(setting.command) + " " + std::to_string(asked) + ": " +
                  (taken ? "" : "refused, ") + std::to_string(setting.value) + " in force");
        }
        break;
    }
    case rfc2217::Command::PurgeData:
        purge(setting.value);
        break;
    case rfc2217::Command::SetControl:
        break;
    default:
        return;
    }
    const std::vector<std::uint8_t> reply = rfc2217::Encode(setting, true);
    telnet_subnegotiation(telnet_, rfc2217::kComPortOption,
                          reinterpret_cast<const char*>(reply.data()), reply.size());
}

// The server's receive buffer holds the line's bytes not yet sent to the client; its transmit
// buffer the client's bytes not yet put on the line, which here are those of the data that
// came before the purge in what is being taken now.
void ComPortServer::purge(std::uint32_t buffers) {
    const bool receive = buffers == rfc2217::kPurgeReceive || buffers == rfc2217::kPurgeBoth;
    const bool transmit = buffers == rfc2217::kPurgeTransmit || buffers == rfc2217::kPurgeBoth;
    const std::size_t fromLine = receive ? received_.drop() : 0;
    const std::size_t fromClient = transmit && data_ != nullptr ? data_->size() : 0;
    if (transmit && data_ != nullptr) {
        data_->clear();
    }
    if (!note_) {
        return;
    }
    std::string dropped;
    if (receive) {
        dropped = std::to_string(fromLine) + " bytes from the line";
    }
    if (transmit) {
        dropped += (dropped.empty() ? "" : " and ") + std::to_string(fromClient) +
                   " bytes from the client";
    }
    note_(CommandName(rfc2217::Command::PurgeData) + " " + std::to_string(buffers) +
          (dropped.empty() ? "" : ": " + dropped + " dropped"));
}

std::uint32_t ComPortServer::inForce(rfc2217::Command command) const {
    for (const rfc2217::Setting& setting : rfc2217::SettingsFor(format_)) {
        if (setting.command == command) {
            return setting.value;
        }
    }
    return 0;
}

} // namespace qv::sim
