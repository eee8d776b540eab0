#pragma once

#include "com_port_option.h"
#include "line_setup.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::sim {

// The server's end of one Telnet connection with the COM-PORT-OPTION, as a serial server runs
// it in front of its line: the client sets the line's rate and framing, and the server puts each
// setting into the line's format and answers it with the value now in force. The line's bytes
// travel as Telnet data both ways (0xFF doubled); libtelnet does the negotiation and the escaping.
// Only what the line can run at is set: a rate outside the terminal's standard ones, or a size,
// parity or stop size outside the option's table, is refused and answered with the value in
// force, so that the client sees it was not taken.
class ComPortServer {
public:
    // Bytes due to the client (data, answers, negotiation), in order.
    using Send = std::function<void(std::span<const std::uint8_t>)>;
    // A line for the -v log; none when nobody reads it.
    using Note = std::function<void(const std::string&)>;
    // The server's receive buffer: the line's bytes that came in and wait to go to the client.
    struct ReceiveBuffer {
        // Throws them away (a purge); returns how many.
        std::function<std::size_t()> drop;
        // Holds them back (true: the client suspended the flow) or lets them go again.
        std::function<void(bool)> hold;
    };

    // `format` is the line's: the client's settings go into it. Offers the option at once.
    ComPortServer(transport::LineFormat& format, Send send, Note note, ReceiveBuffer received);
    ~ComPortServer();
    ComPortServer(const ComPortServer&) = delete;
    ComPortServer& operator=(const ComPortServer&) = delete;

    // Takes what the client sent: the line's bytes go to the end of `data`, settings into the
    // format. False when the client broke the Telnet protocol (whatever libtelnet reports as an
    // error or a warning, such as a subnegotiation longer than its buffer): nothing from the
    // fault on is taken, and problem() says what it was.
    bool receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data);
    const std::string& problem() const { return problem_; }

    // Sends the line's bytes to the client.
    void send(std::span<const std::uint8_t> data);

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void answer(std::span<const std::uint8_t> payload);
    void purge(std::uint32_t buffers);
    std::uint32_t inForce(transport::rfc2217::Command command) const;

    transport::LineFormat& format_;
    Send send_;
    Note note_;
    ReceiveBuffer received_;
    telnet_t* telnet_ = nullptr;
    std::vector<std::uint8_t>* data_ = nullptr; // during receive()
    bool broken_ = false;
    std::string problem_;
};

} // namespace qv::sim
