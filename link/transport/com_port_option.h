#pragma once

#include "line_setup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The Telnet COM-PORT-OPTION (RFC 2217) as far as a serial line's framing goes: the client of a
// serial server asks for a rate, a character size, a parity and a stop size, and the server
// answers each with the value it has set. Both ends of the tool speak it (the command line and
// the window as clients, the simulator as a server), so its numbers live here once. The Telnet
// layer itself (negotiation, the escaping of 0xFF) is libtelnet's.
namespace qv::transport::rfc2217 {

inline constexpr std::uint8_t kComPortOption = 44;

// The commands a client sends; the server answers each with the same command plus
// kServerOffset.
enum class Command : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// PURGE-DATA's values: the server's receive buffer (what came from the far line), its transmit
// buffer, or both.
inline constexpr std::uint8_t kPurgeReceive = 1;
inline constexpr std::uint8_t kPurgeTransmit = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// One setting as it travels inside the option's subnegotiation: the command and its value (4
// bytes in network order for the rate, 1 byte for the others). A value of 0 asks for the current
// setting instead of changing it.
struct Setting {
    Command command = Command::SetBaudRate;
    std::uint32_t value = 0;
};

// The settings that put the far line at the format: rate, character size, parity, stop size,
// in that order. Parity and stop size in the option's own numbering.
std::vector<Setting> SettingsFor(const transport::LineFormat& format);

// The subnegotiation's payload (without IAC SB 44 and IAC SE) for a setting sent by a client,
// or by a server when `fromServer`.
std::vector<std::uint8_t> Encode(const Setting& setting, bool fromServer);

// A payload taken apart: the setting, and whether the server sent it. None for a command this
// layer does not know or a value of the wrong size.
struct Decoded {
    Setting setting;
    bool fromServer = false;
};
std::optional<Decoded> Decode(std::span<const std::uint8_t> payload);

// Puts one setting into the format; false for a value the format cannot hold (a parity or
// stop size it does not know, a rate above what an int holds). A value of 0 (a question) and
// the commands that are not part of the framing change nothing and return true.
bool Apply(const Setting& setting, transport::LineFormat& format);

} // namespace qv::transport::rfc2217
