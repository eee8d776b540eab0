/*
 * Translates between a line format and the option's payload bytes, in both directions. Outgoing,
 * SettingsFor splits a format into settings and Encode turns each into bytes; incoming, Decode
 * checks a payload and rebuilds the setting, which Apply then writes into a format the caller
 * holds. The functions share no state, so client and server ends can both use them, told apart
 * only by the command offset.
 */
#include "com_port_option.h"

#include <limits>

namespace qv::transport::rfc2217 {
namespace {

// The option's numbering of parity and stop size.
constexpr std::uint32_t kParityNone = 1;
constexpr std::uint32_t kParityOdd = 2;
constexpr std::uint32_t kParityEven = 3;
constexpr std::uint32_t kParityMark = 4;
constexpr std::uint32_t kParitySpace = 5;
constexpr std::uint32_t kStopOne = 1;
constexpr std::uint32_t kStopTwo = 2;

// Decode casts a byte to Command only up to this bound, so a command added after PurgeData must
// move it.
constexpr std::uint8_t kLastCommand = static_cast<std::uint8_t>(Command::PurgeData);

std::uint32_t ParityCode(transport::Parity parity) {
    switch (parity) {
    case transport::Parity::None:
        return kParityNone;
    case transport::Parity::Odd:
        return kParityOdd;
    case transport::Parity::Even:
        return kParityEven;
    case transport::Parity::Mark:
        return kParityMark;
    case transport::Parity::Space:
        return kParitySpace;
    }
    // Reached only by a value outside the enumerators, which then counts as no parity.
    return kParityNone;
}

} // namespace

std::vector<Setting> SettingsFor(const transport::LineFormat& format) {
    return {
        {Command::SetBaudRate, static_cast<std::uint32_t>(format.baud)},
        {Command::SetDataSize, static_cast<std::uint32_t>(format.dataBits)},
        {Command::SetParity, ParityCode(format.parity)},
        {Command::SetStopSize, format.stopBits == 2 ? kStopTwo : kStopOne},
    };
}

// The rate goes out high byte first: 9600 (0x2580) from a client gives 1, 0, 0, 0x25, 0x80, and
// from a server the first byte is 101. Other values keep only their low byte.
std::vector<std::uint8_t> Encode(const Setting& setting, bool fromServer) {
    const auto command = static_cast<std::uint8_t>(static_cast<std::uint8_t>(setting.command) +
                                                   (fromServer ? kServerOffset : 0));
    if (setting.command == Command::SetBaudRate) {
        return {command, static_cast<std::uint8_t>(setting.value >> 24),
                static_cast<std::uint8_t>(setting.value >> 16),
                static_cast<std::uint8_t>(setting.value >> 8),
                static_cast<std::uint8_t>(setting.value)};
    }
    return {command, static_cast<std::uint8_t>(setting.value)};
}

std::optional<Decoded> Decode(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return std::nullopt;
    }
    Decoded decoded;
    std::uint8_t code = payload[0];
    // Codes from 100 up are a server's: 101 becomes 1 (SetBaudRate), while 113 becomes 13 and is
    // refused below, as is a plain 13 to 99.
    if (code >= kServerOffset) {
        decoded.fromServer = true;
        code = static_cast<std::uint8_t>(code - kServerOffset);
    }
    if (code > kLastCommand) {
        return std::nullopt;
    }
    decoded.setting.command = static_cast<Command>(code);
    const std::span<const std::uint8_t> value = payload.subspan(1);
    if (decoded.setting.command == Command::SetBaudRate) {
        if (value.size() != 4) {
            return std::nullopt;
        }
        // Each byte is widened to 32 unsigned bits before its shift; as a promoted int, a high
        // first byte would be shifted into the sign bit.
        decoded.setting.value = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
        return decoded;
    }
    if (decoded.setting.command == Command::Signature) {
        // Free text; its value is of no use to a line's framing.
        return decoded;
    }
    if (value.size() != 1) {
        return std::nullopt;
    }
    decoded.setting.value = value[0];
    return decoded;
}

bool Apply(const Setting& setting, transport::LineFormat& format) {
    // Must come before the range checks, which would refuse 0 as a data size, parity or stop size.
    if (setting.value == 0) {
        return true; // a question about the setting, not a change
    }
    switch (setting.command) {
    case Command::SetBaudRate:
        // A larger rate would turn negative in the int field.
        if (setting.value > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
            return false;
        }
        format.baud = static_cast<int>(setting.value);
        return true;
    case Command::SetDataSize:
        if (setting.value < 5 || setting.value > 8) {
            return false;
        }
        format.dataBits = static_cast<int>(setting.value);
        return true;
    case Command::SetParity:
        if (setting.value == kParityNone) {
            format.parity = transport::Parity::None;
        } else if (setting.value == kParityOdd) {
            format.parity = transport::Parity::Odd;
        } else if (setting.value == kParityEven) {
            format.parity = transport::Parity::Even;
        } else if (setting.value == kParityMark) {
            format.parity = transport::Parity::Mark;
        } else if (setting.value == kParitySpace) {
            format.parity = transport::Parity::Space;
        } else {
            return false;
        }
        return true;
    case Command::SetStopSize:
        if (setting.value != kStopOne && setting.value != kStopTwo) {
            return false;
        }
        // Here the option's numbers equal the bit counts, so no mapping is needed; 3 was refused
        // above.
        format.stopBits = static_cast<int>(setting.value);
        return true;
    default:
        return true;
    }
}

} // namespace qv::transport::rfc2217
