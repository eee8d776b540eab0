#pragma once

#include "fault.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qv::cli {

// What the reply to one request must look like. A reply is the `length` bytes of a normal
// answer, or the five bytes of an exception answer (function | 0x80, code, CRC); either ends in
// the CRC of the bytes before it.
struct ExpectedReply {
    std::size_t length = 0;
    std::optional<std::uint8_t> address; // none: any station may answer (the address read)
    std::uint8_t function = 0;
    // Checks the content of a reply whose CRC, address and function are right; returns why it
    // is wrong, or nothing when it is right.
    std::function<std::optional<std::string>(std::span<const std::uint8_t>)> content;
};

inline constexpr std::size_t kExceptionReplyLength = 5;

// Judges everything that came after a request: nothing when it is exactly one good reply, else
// the fault. A good reply behind stray bytes, or followed by more bytes, is a bad reply: on a
// MODBUS line every frame stands alone.
std::optional<Fault> JudgeReply(std::span<const std::uint8_t> bytes, const ExpectedReply& want);

} // namespace qv::cli
