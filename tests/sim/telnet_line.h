#pragma once

#include "com_port_option.h"
#include "net_line.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::test {

// A master's end of a simulator that listens at rfc2217://: a Telnet client (libtelnet) that
// asks for the COM-PORT-OPTION and binary transmission, sets the far line and reads its answers.
class TelnetLine {
public:
    explicit TelnetLine(const std::string& url);
    ~TelnetLine();
    TelnetLine(const TelnetLine&) = delete;
    TelnetLine& operator=(const TelnetLine&) = delete;

    // Sends the line's bytes as Telnet data.
    void send(std::span<const std::uint8_t> bytes);
    // Sends one COM-PORT-OPTION command.
    void sendSetting(const transport::rfc2217::Setting& setting);
    // Sends bytes as they are, Telnet commands and all, in one piece: what a client that writes
    // its own Telnet sends.
    void sendWire(std::span<const std::uint8_t> bytes) { net_.send(bytes); }

    // Waits for the server's answer to `command`; its value, or none when no answer came.
    std::optional<std::uint32_t> awaitAnswer(transport::rfc2217::Command command,
                                             std::chrono::milliseconds limit = kReplyLimit);
    // Sends a setting and waits for its answer.
    std::optional<std::uint32_t> set(const transport::rfc2217::Setting& setting);

    // Reads the line's bytes until `want` have come or `limit` has passed.
    Bytes readData(std::size_t want, std::chrono::milliseconds limit = kReplyLimit);
    // Every byte that came over the connection, Telnet and all, as it came.
    const Bytes& wire() const { return wire_; }
    // Whether the server closed the connection.
    bool closedByServer() const { return net_.closedByServer(); }
    // This end's HOST:PORT, as the simulator names its clients in the -v log.
    std::string localAddress() const { return net_.localAddress(); }

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    // Reads and decodes until `done` holds or `limit` has passed.
    void pump(const std::function<bool()>& done, std::chrono::milliseconds limit);

    NetLine net_;
    telnet_t* telnet_ = nullptr;
    Bytes data_;
    std::vector<transport::rfc2217::Decoded> answers_;
    Bytes wire_;
};

} // namespace qv::test
