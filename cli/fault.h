#pragma once

#include "reply_check.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// Why one attempt at a request got no usable reply: the core's verdict on what came, the bytes
// themselves, and what the messages need besides: the station and function asked for and how
// long the reply was waited for.
struct Fault {
    ReplyCheck check;
    std::vector<std::uint8_t> bytes; // what came, as far as the exchange kept it
    std::uint8_t askedAddress = 0;   // for a reply from another station
    std::uint8_t askedFunction = 0;  // for a reply to another function
    std::chrono::milliseconds waited{0};
    std::size_t dropped = 0; // what came beyond the bytes kept, counted and not kept

    // Every byte that came for the attempt.
    std::size_t received() const { return bytes.size() + dropped; }

    ReplyVerdict verdict() const { return check.verdict; }
};

// The kinds a fault is counted and named under: timeout, short reply, bad CRC, wrong address,
// wrong function, exception, bad reply. The verdicts on a reply that is well formed but not the
// one asked for (wrong content, stray bytes before or after it) share "bad reply".
inline constexpr std::size_t kFaultKinds = 7;

// The kind a verdict is counted under, 0 to kFaultKinds - 1, in the order above. Answered is no
// fault; it is counted as a bad reply should it ever get here.
std::size_t FaultKindOf(ReplyVerdict verdict);

// "timeout", "short reply", "bad CRC", ... for messages and summaries.
std::string_view FaultKindName(std::size_t kind);
std::string_view FaultName(ReplyVerdict verdict);

// "timeout", "short_reply", "bad_crc", ... for JSON.
std::string_view FaultKindKey(std::size_t kind);
std::string_view FaultKey(ReplyVerdict verdict);

// The MODBUS name of an exception code: 0x04 gives "slave device failure".
std::string_view ExceptionName(std::uint8_t code);

// "04 (slave device failure)"
std::string ExceptionText(std::uint8_t code);

// What the messages show of the bytes that came, at most this many: enough for a person to tell
// a reply from noise, where a server that sends without end would make one line of megabytes.
inline constexpr std::size_t kShownBytes = 32;

// The bytes that came, as the messages show them: each one (" 02 03 02 00 7B 12 34") while they
// are all kept and no more than kShownBytes; else how many came in all and the first
// kShownBytes (" 104857600 bytes, the first 32: 00 01 ..."). `total` counts the kept ones too.
std::string ReceivedText(std::span<const std::uint8_t> kept, std::size_t total);

// One line: the name, what exactly and the bytes received, "bad CRC: check 1234, expected 5678
// (received: 02 03 02 00 7B 12 34)".
std::string Describe(const Fault& fault);

} // namespace qv::cli
