/*
 * Turns bytes into upper-case hexadecimal text; the three public functions share AppendHex and
 * differ only in where they put blanks.
 */
#include "hex_text.h"

namespace qv {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint8_t b) {
    // High nibble first: 0xAB picks digits 10 and 11, "AB".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
}

} // namespace

std::string FormatHex(std::uint8_t bb) {
    std::string text;
    AppendHex(text, bb);
    return text;
}

std::string RequestText(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Two digits and a blank per byte.
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        AppendHex(text, b);
        text.push_back(' ');
    }
    return text;
}

std::string ReplyDump(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        text.push_back(' ');
        AppendHex(text, b);
    }
    return text;
}

} // namespace qv
