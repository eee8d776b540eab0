#pragma once

#include "com_port_option.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qv::transport::rfc2217 {

// The most this side queues for sending on its own account (libtelnet's answers to the server's
// negotiation) before the server is taken for one that asks without taking the answers: 64 KiB
// is thousands of answers, where a server that means well asks for a handful. What the stream
// sends of the line's bytes never comes near it: it queues 4 KiB at a time, and only once the
// socket took what was queued before.
inline constexpr std::size_t kOutgoingBound = 64 * 1024;

// The client's side of Telnet with the COM-PORT-OPTION, without the socket: it takes the bytes
// the server sent, as they came, and gives the line's bytes among them, the server's answers to
// the framing settings, whether the server agreed to the option, and what the server got wrong;
// and it gives the bytes to send (the offers, the settings, the line's bytes escaped). The line's
// bytes travel in binary mode both ways: 0xFF doubled on the wire, CR and NUL untouched.
// libtelnet does the Telnet layer; its events are handled here.
//
// A fault (libtelnet's error, or its warning: a subnegotiation past its 16 KiB buffer, whose
// rest it would otherwise hand on as the line's bytes; a command it cannot parse; answers that
// pile up past kOutgoingBound) ends the session: nothing the server sends after it is taken, not
// even the rest of the same piece.
class ClientSession {
public:
    // Throws std::bad_alloc when libtelnet cannot be set up.
    ClientSession();
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Offers binary both ways and the COM-PORT-OPTION: the bytes join what is to be sent.
    void start();

    // What one piece of the server's bytes held for the line.
    struct Taken {
        std::size_t data = 0;    // the line's bytes put into the caller's buffer
        std::size_t dropped = 0; // the line's bytes beyond its room: dropped, not kept
    };
    // Takes a piece of what the server sent. The line's bytes among it go to `into`, in order,
    // as many as fit; the rest are dropped and counted. A line's byte is never longer decoded
    // than on the wire, so a caller that hands in no more than `into` holds loses none; one that
    // means to drop the line's bytes (a discard, a change of format) gives an empty `into`. The
    // Telnet layer still sees every byte, so answers among dropped data count and a command cut
    // in two is put together.
    Taken receive(std::span<const std::uint8_t> wire, std::span<std::uint8_t> into);

    // The line's bytes, escaped, join what is to be sent.
    void sendData(std::span<const std::uint8_t> bytes);
    // A setting of the option joins what is to be sent (IAC SB 44 ... IAC SE).
    void sendSetting(const Setting& setting);

    // The wire bytes waiting to be sent, and how many of them the socket took.
    std::span<const std::uint8_t> toSend() const { return outgoing_; }
    void sent(std::size_t count);

    // Whether the server agreed to the COM-PORT-OPTION (DO 44).
    bool agreed() const { return agreed_; }
    // The server's last answer to a framing setting (SET-BAUDRATE to SET-STOPSIZE); none for
    // another command or before an answer.
    std::optional<std::uint32_t> answer(Command command) const;
    // Forgets the answers, before a new set of settings.
    void forgetAnswers() { answers_.fill(std::nullopt); }
    // How many answers to the command (any the server acknowledges: the framing settings, a
    // purge, SET-CONTROL) came so far; never forgotten, so that each answer can be matched to
    // the question it ends.
    std::uint64_t answerCount(Command command) const;

    // What the server got wrong, as libtelnet or this side says it; empty while nothing did.
    const std::string& fault() const { return fault_; }

private:
    struct TelnetFree {
        void operator()(telnet_t* telnet) const;
    };

    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void takeData(const std::uint8_t* bytes, std::size_t size);
    void queue(const std::uint8_t* bytes, std::size_t size);

    std::unique_ptr<telnet_t, TelnetFree> telnet_;
    std::vector<std::uint8_t> outgoing_;
    bool agreed_ = false;
    std::array<std::optional<std::uint32_t>, 4> answers_;
    std::array<std::uint64_t, static_cast<std::size_t>(Command::PurgeData) + 1> answerCounts_{};
    std::string fault_;
    // The caller's buffer while a piece is taken in.
    std::span<std::uint8_t> into_;
    Taken taken_;
};

} // namespace qv::transport::rfc2217
