#include "reply_decoder.h"

#include "number_input.h"
#include "register_table.h"
#include "sensor_facts.h"

#include <cstdlib>
#include <limits>
#include <optional>

namespace qv {
namespace {

constexpr std::size_t kValueBoxes = 8;

// value / divisor shown with exactly `decimals` digits after the separator ("#0.0000", "#0.00").
std::string FixedPoint(int value, int divisor, int decimals, std::string_view separator) {
    const bool negative = value < 0;
    const int magnitude = std::abs(value); // value lies in -32768..32767
    std::string fraction = std::to_string(magnitude % divisor);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / divisor);
    text += separator;
    text += fraction;
    return text;
}

int Signed(int value) {
    return value >= 0x8000 ? value - 0x10000 : value;
}

// The text a register shows in its slot, in its register's read form, or nothing for a slot
// without a box.
std::optional<std::string> SlotText(std::int64_t slot, int value, std::string_view separator) {
    const RegisterForm* form = FindRegister(slot);
    if (form == nullptr || !form->shownInWindow) {
        return std::nullopt;
    }
    const int v = form->isSigned ? Signed(value) : value;
    if (form->decimals == 0) {
        return std::to_string(v / form->divisor);
    }
    return FixedPoint(v, form->divisor, form->decimals, separator);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// One information byte as one character: printable ASCII as itself, control codes as their
// visible control pictures (U+2400 to U+2421), and codes from 128 on, which are no character of
// their own in a single-byte reading, as the replacement character. Every byte stays one
// character, so the text keeps its eleven places; the dump shows the exact bytes.
void AppendInfoChar(std::string& out, std::uint8_t b) {
    if (b < 0x20) {
        AppendUtf8(out, 0x2400 + b);
    } else if (b == 0x7F) {
        AppendUtf8(out, 0x2421);
    } else if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        AppendUtf8(out, 0xFFFD);
    }
}

void DecodePoll(std::vector<BoxUpdate>& out, std::span<const std::uint8_t> bytes,
                std::string_view startText, std::string_view separator) {
    if (bytes.size() < 3) {
        return;
    }
    const std::int64_t offset = StartOffset(startText);
    const std::size_t n = bytes[2];
    std::size_t k = 0;
    // A pair is decoded while it starts at or before index N + 1 and both its bytes were read;
    // registers whose bytes never arrived keep what their boxes show.
    for (std::size_t i = 3; i <= n + 1 && i + 1 < bytes.size(); i += 2, ++k) {
        const auto value = static_cast<std::uint16_t>(bytes[i] * 256 + bytes[i + 1]);
        if (const auto text =
                ValueSlotText(offset + static_cast<std::int64_t>(k), value, separator)) {
            out.push_back({BoxUpdate::Kind::Text, Box::Value,
                           static_cast<int>(offset + static_cast<std::int64_t>(k)), *text});
        }
        if (k < kValueBoxes) {
            out.push_back({BoxUpdate::Kind::BlackText, Box::Value, static_cast<int>(k), {}});
        }
    }
}

void DecodeAddress(std::vector<BoxUpdate>& out, std::span<const std::uint8_t> bytes,
                   std::size_t at) {
    if (bytes.size() <= at) {
        return;
    }
    const std::string text = std::to_string(bytes[at]);
    out.push_back({BoxUpdate::Kind::Text, Box::SetID, 0, text});
    out.push_back({BoxUpdate::Kind::Text, Box::StationID, 0, text});
}

void DecodeInfo(std::vector<BoxUpdate>& out, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDeviceInfoOffset + kDeviceInfoLength) {
        return;
    }
    std::string text;
    for (const std::uint8_t b : bytes.subspan(kDeviceInfoOffset, kDeviceInfoLength)) {
        AppendInfoChar(text, b);
    }
    out.push_back({BoxUpdate::Kind::Text, Box::Type, 0, std::move(text)});
}

} // namespace

int ValueSlotDivisor(std::int64_t slot) {
    const RegisterForm* form = FindRegister(slot);
    return form != nullptr ? form->divisor : 1;
}

std::optional<std::string> ValueSlotText(std::int64_t slot, std::uint16_t value,
                                         std::string_view decimalSeparator) {
    return SlotText(slot, value == 0xFFFF ? 0 : value, decimalSeparator);
}

std::int64_t StartOffset(std::string_view startText) {
    const Parsed<double> n = ParseNumber(startText);
    if (n.status == NumberStatus::NotANumber) {
        return 0;
    }
    // Any start address beyond these bounds puts every register outside the five slots.
    constexpr std::int64_t kBound = std::int64_t{1} << 40;
    if (n.status == NumberStatus::OutOfRange) {
        // A number beyond even a double ("1e309") is still a number, and far from slot 0.
        const std::size_t first = startText.find_first_not_of(" \t");
        return startText[first] == '-' ? -kBound : kBound;
    }
    const std::optional<std::int64_t> s = ToInteger(n.value, Rounding::Down, -kBound, kBound);
    if (!s) {
        return n.value < 0 ? -kBound : kBound;
    }
    return *s == 0 ? 0 : (*s - 1) * 2;
}

std::vector<BoxUpdate> DecodeReply(std::int16_t mode, std::span<const std::uint8_t> bytes,
                                   std::string_view startText, std::string_view decimalSeparator) {
    std::vector<BoxUpdate> out;
    switch (mode) {
    case 1:
        DecodePoll(out, bytes, startText, decimalSeparator);
        break;
    case 5:
        DecodeAddress(out, bytes, 3);
        break;
    case 6:
        DecodeAddress(out, bytes, 0);
        break;
    case 7:
        DecodeInfo(out, bytes);
        break;
    default:
        break;
    }
    return out;
}

} // namespace qv
