#include "refusal_text.h"

#include "register_table.h"

#include <array>
#include <cstdio>

namespace qv::cli {
namespace {

// A bound as typed: "0.2", "6", "65535".
std::string Bound(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", value);
    return text.data();
}

std::string Range(const Refusal& r) {
    return "from " + Bound(r.low) + " to " + Bound(r.high);
}

// What a parameter value must be. A register with a range of its own names it; any other value
// must come to a register value.
std::string ValueMeaning(const Refusal& r) {
    switch (r.problem) {
    case Problem::NotANumber:
        return "must be a number (digits, no letters)";
    case Problem::BeyondFloat:
        return "lies beyond the range of a 32-bit floating-point number";
    case Problem::OutOfRange:
        break;
    }
    const RegisterForm* form = FindRegister(r.index);
    if (form != nullptr && form->writeLow && form->writeHigh) {
        return "must be " + Range(r) + " for the " + std::string(ParameterName(r.index)) +
               " (index " + std::to_string(r.index) + ")";
    }
    return "must come to a register value " + Range(r);
}

// What the value must be, in words.
std::string Meaning(const Refusal& r) {
    switch (r.input) {
    case Input::Value:
        return ValueMeaning(r);
    case Input::Period:
        // Not a number, the refusal carries no bounds; the period's are always these.
        return "must be a number of milliseconds from " + Bound(kShortestPeriod) + " to " +
               Bound(kLongestPeriod);
    case Input::Station:
    case Input::Function:
    case Input::Start:
    case Input::Length:
    case Input::PresentAddress:
    case Input::NewAddress:
        break;
    }
    return r.problem == Problem::OutOfRange ? "must be a number " + Range(r) : "must be a number";
}

} // namespace

std::string ExplainRefusal(const Refusal& refusal, std::string_view name, std::string_view text) {
    std::string out(name);
    out += ' ';
    out += Meaning(refusal);
    out += " (got '";
    out += text;
    out += "')";
    return out;
}

} // namespace qv::cli
