#include "option_checks.h"

#include "number_input.h"
#include "sensor_facts.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace qv::cli {
namespace {

// A count read as every box of the window reads one, rounded down, or with Fraction::Refused
// only a whole number: the text becomes that whole number, for CLI::Range to check and CLI11 to
// convert.
CLI::Validator AsWholeNumber(Fraction fraction) {
    return CLI::Validator(
        [fraction](std::string& text) -> std::string {
            // Far beyond every range of the command line, and still exact in a double.
            constexpr std::int64_t kWidest = std::int64_t{1} << 53;
            const Parsed<double> n = ParseNumber(text);
            const std::optional<std::int64_t> whole =
                n.ok() ? ToInteger(n.value, Rounding::Down, -kWidest, kWidest) : std::nullopt;
            if (!whole ||
                (fraction == Fraction::Refused && static_cast<double>(*whole) != n.value)) {
                return "not a whole number";
            }
            text = std::to_string(*whole);
            return {};
        },
        "");
}

// A number in the core's number form: the text becomes its exact value, written in
// hexadecimal, for CLI::Range to check and CLI11 to convert without rounding.
CLI::Validator AsNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const Parsed<double> n = ParseNumber(text);
            std::array<char, 64> exact{};
            const int length =
                n.ok() ? std::snprintf(exact.data(), exact.size(), "%a", n.value) : -1;
            if (length <= 0 || static_cast<std::size_t>(length) >= exact.size()) {
                return "not a number";
            }
            text.assign(exact.data(), static_cast<std::size_t>(length));
            return {};
        },
        "");
}

} // namespace

std::string RateMeaning() {
    return SensorRatesText(" or ");
}

std::string RateListMeaning() {
    return "all, or " + RateMeaning() + " separated by commas";
}

std::string BusAddresses() {
    return std::to_string(kFirstBusAddress) + " to " + std::to_string(kLastBusAddress);
}

std::string MustBe(std::string_view meaning, std::string_view text) {
    return "must be " + std::string(meaning) + " (got '" + std::string(text) + "')";
}

std::vector<std::string> ListItems(const std::string& text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (std::size_t comma = text.find(','); comma != std::string::npos;
         comma = text.find(',', from)) {
        items.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    items.push_back(text.substr(from));
    return items;
}

CLI::Validator Worded(CLI::Validator check, std::string meaning) {
    return CLI::Validator(
               [check = std::move(check), meaning = std::move(meaning)](std::string& text) {
                   const std::string typed = text;
                   return check(text).empty() ? std::string() : MustBe(meaning, typed);
               },
               "")
        .application_index(0);
}

CLI::Validator WholeNumberIn(std::int64_t lo, std::int64_t hi, std::string meaning,
                             Fraction fraction) {
    return Worded(AsWholeNumber(fraction) & CLI::Range(lo, hi), std::move(meaning));
}

CLI::Validator NumberIn(double lo, double hi, std::string meaning) {
    return Worded(AsNumber() & CLI::Range(lo, hi), std::move(meaning));
}

void Refuse(const Refusal& refusal, std::initializer_list<Source> sources) {
    for (const Source& s : sources) {
        if (refusal.input == s.input) {
            throw UsageError(ExplainRefusal(refusal, s.name, s.text));
        }
    }
    // Each caller names every input its check reads, so this is not met; were it, the message
    // would still say what was wrong.
    throw UsageError(ExplainRefusal(refusal, "a value", ""));
}

} // namespace qv::cli
