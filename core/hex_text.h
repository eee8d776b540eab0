#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv {

// Two upper-case hexadecimal digits, leading zero kept: 0x05 -> "05", 0xAB -> "AB".
std::string FormatHex(std::uint8_t bb);

// Request text: every byte text followed by one blank ("02 03 00 00 00 01 84 39 ").
std::string RequestText(std::span<const std::uint8_t> bytes);

// Reply dump: every byte text preceded by one blank (" 02 03 02 00 0A 7C 43"); empty for no bytes.
std::string ReplyDump(std::span<const std::uint8_t> bytes);

} // namespace qv
