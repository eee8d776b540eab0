/*
 * Turns the 16-bit registers of a poll reply into readings that hold the raw number, the text
 * shown and that text's value. DecodeRegisters takes the bytes apart and gives each register to
 * ReadRegister, which formats it and applies the wind scale to the wind speed. A finished reading
 * can then give its own label and JSON object.
 */
#include "register_reading.h"

#include "number_input.h"
#include "register_table.h"
#include "reply_decoder.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace qv::cli {
namespace {

// Whole numbers up to 2^53 are exact in a double; beyond, the double is printed as it is.
constexpr double kExactWhole = 9007199254740992.0;

constexpr int kMostWindDecimals = 6;

double Power10(int n) {
    double p = 1.0;
    for (int k = 0; k < n; ++k) {
        p *= 10.0;
    }
    return p;
}

} // namespace

std::string RegisterLabel(int number) {
    std::string text = "register " + std::to_string(number);
    if (const std::string_view name = RegisterName(number); !name.empty()) {
        text += " (";
        text += name;
        text += ')';
    }
    return text;
}

std::string RegisterReading::label() const {
    return RegisterLabel(number);
}

nlohmann::ordered_json RegisterReading::json() const {
    nlohmann::ordered_json o;
    o["register"] = number;
    o["raw"] = raw;
    const std::string_view name = RegisterName(number);
    o["name"] = name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(name);
    o["value"] = JsonNumber(value);
    o["text"] = text;
    return o;
}

WindScale WindScale::Of(double factor) {
    WindScale scale{factor, kMostWindDecimals};
    for (int d = 0; d < kMostWindDecimals; ++d) {
        const double scaled = factor * Power10(d);
        // The tolerance grows with the power, so it stays 1e-9 on the factor itself and absorbs
        // binary rounding. For 0.25 the tries are 0.25, 2.5 and 25, which gives 2 decimals; 1/3
        // fits none and keeps 6.
        if (std::fabs(scaled - std::round(scaled)) < 1e-9 * Power10(d)) {
            scale.decimals = d;
            break;
        }
    }
    return scale;
}

RegisterReading ReadRegister(int number, std::uint16_t raw, const WindScale& wind) {
    RegisterReading r;
    r.number = number;
    r.raw = raw;
    // The window's own formatting for the five registers it shows; a register is shown in the
    // slot of its own number here.
    r.text = ValueSlotText(number, raw, ".").value_or(std::to_string(raw));
    // The text already has divisor and sign applied, so it is read back instead of working them
    // out a second time; text that does not parse leaves the raw number.
    const Parsed<double> shown = ParseNumber(r.text);
    r.value = shown.ok() ? shown.value : raw;
    if (number == kWindSpeedRegister && wind.factor != 1.0) {
        // Rounded to the decimals shown, so that the number and its text agree (63 * 0.1 is
        // 6.3000000000000007 in binary).
        const double unit = Power10(wind.decimals);
        r.value = std::round(r.value * wind.factor * unit) / unit;
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.*f", wind.decimals, r.value);
        r.text = text.data();
    }
    return r;
}

std::vector<RegisterReading> DecodeRegisters(std::span<const std::uint8_t> reply, int start,
                                             const WindScale& wind) {
    std::vector<RegisterReading> readings;
    const std::size_t count = reply.size() >= 3 ? reply[2] / 2U : 0;
    // Both bytes of a register must be there: a byte count of 4 in a reply of 5 bytes gives one
    // reading, not two.
    for (std::size_t k = 0; k < count && 4 + 2 * k < reply.size(); ++k) {
        // High byte first: 0x27 then 0x10 is 10000.
        const auto raw = static_cast<std::uint16_t>(reply[3 + 2 * k] << 8 | reply[4 + 2 * k]);
        readings.push_back(ReadRegister(start + static_cast<int>(k), raw, wind));
    }
    return readings;
}

nlohmann::ordered_json JsonNumber(double value) {
    // The bound also keeps the cast within 64 bits; infinity and NaN stay doubles.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= kExactWhole) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

} // namespace qv::cli
