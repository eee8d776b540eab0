#include "parameter_effect.h"

#include "register_table.h"
#include "reply_decoder.h"

#include <cmath>
#include <string_view>

namespace qv::cli {
namespace {

// A register value read as signed, the way registers 1 to 3 read.
constexpr std::int64_t kLargestSigned = 32767;

bool Same(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(a));
}

} // namespace

std::string ParameterLabel(int index) {
    std::string text = "parameter " + std::to_string(index);
    if (const std::string_view name = ParameterName(index); !name.empty()) {
        text += " (";
        text += name;
        text += ')';
    }
    return text;
}

ParameterEffect EffectOf(const ParameterInput& write, double typed) {
    ParameterEffect e;
    e.index = write.index;
    e.typed = typed;
    e.raw = write.value;
    const double scaled = std::fmax(0.0, typed * ParameterWriteScale(write.index));
    e.rounded = std::fabs(scaled - write.value) > 1e-6;
    // Parameter INDEX reads back from holding register INDEX, but for 0: register 0 is the wind.
    if (write.index != 0) {
        e.readsAs = ReadRegister(write.index, write.value);
        e.readsOtherwise = !Same(e.readsAs->value, typed);
    }
    return e;
}

std::string ParameterEffect::shown(const std::string& typedText) const {
    std::string text;
    if (typedText != std::to_string(raw)) {
        text = "register value " + std::to_string(raw);
    }
    if (readsAs && readsOtherwise && readsAs->text != std::to_string(raw)) {
        text += (text.empty() ? "" : ", ") + std::string("reads as ") + readsAs->text;
    }
    return text;
}

std::string ParameterEffect::warning(const std::string& typedText) const {
    if (!rounded && !readsOtherwise) {
        return {};
    }
    std::string text =
        ParameterLabel(index) + ": " + typedText + " writes register value " + std::to_string(raw);
    if (readsAs && readsAs->text != std::to_string(raw)) {
        text += ", which reads as " + readsAs->text;
    }
    // A register that reads a fraction of its value from a write that takes the value itself:
    // name the value to give for the number typed.
    const int divisor = ValueSlotDivisor(index);
    if (readsAs && readsOtherwise && divisor != static_cast<int>(ParameterWriteScale(index))) {
        text += " (register " + std::to_string(index) + " reads the register value / " +
                std::to_string(divisor);
        const double wanted = std::round(typed * divisor);
        if (wanted >= 0 && wanted <= static_cast<double>(kLargestSigned)) {
            const auto give = static_cast<std::uint16_t>(wanted);
            text += ": give " + std::to_string(give) + " for " + ReadRegister(index, give).text;
        }
        text += ')';
    }
    return text;
}

} // namespace qv::cli
