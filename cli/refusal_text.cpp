#include "refusal_text.h"

#include <array>
#include <utility>

namespace qv::cli {
namespace {

// Each message of the window, by what it asks of the value. The period's "not a number" message
// names 100 as its lower end, but the window accepts 50 and up, so the English says 50.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMeanings{{
    {message::kStationFormat, "must be a number"},
    {message::kFunctionFormat, "must be a number"},
    {message::kLengthFormat, "must be a number"},
    {message::kStartFormat, "must be a number"},
    {message::kLengthRange, "must be a number from 1 to 8"},
    {message::kStationRange, "must be a number from 0 to 255"},
    {message::kFunctionRange, "must be a number from 0 to 255"},
    {message::kStartRange, "must be a number from 0 to 255"},
    {message::kPeriodFormat, "must be a number of milliseconds from 50 to 60000"},
    {message::kPeriodRange, "must be a number of milliseconds from 50 to 60000"},
    {message::kPresentAddressFormat, "must be a number"},
    {message::kPresentAddressRange, "must be a number from 0 to 255"},
    {message::kNewAddressFormat, "must be a number"},
    {message::kNewAddressRange, "must be a number from 0 to 255"},
    {message::kValueFormat, "must be a number (digits, no letters)"},
    {message::kScalingRange, "must be from 0.2 to 6 for the scaling coefficient (index 1)"},
    {message::kOffsetRange, "must be from 1 to 1000 for the offset (index 2)"},
    {message::kRegisterRange, "must come to a register value from 0 to 65535"},
    {message::kValueBeyondFloat, "lies beyond the range of a 32-bit floating-point number"},
}};

std::string_view Meaning(std::string_view message) {
    for (const auto& [chinese, english] : kMeanings) {
        if (message == chinese) {
            return english;
        }
    }
    return {};
}

} // namespace

std::string ExplainRefusal(const Refusal& refusal, std::string_view name, std::string_view text) {
    std::string out(name);
    const std::string_view meaning = Meaning(refusal.message());
    if (meaning.empty()) {
        // A check this program does not know yet: pass the window's own words on.
        out += " was refused: ";
        out += refusal.message();
    } else {
        out += ' ';
        out += meaning;
    }
    out += " (got '";
    out += text;
    out += "')";
    return out;
}

} // namespace qv::cli
