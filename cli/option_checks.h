#pragma once

#include "input_checks.h"
#include "refusal_text.h"
#include "usage_error.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The words and checks the commands' options share. The values only the command line has (its
// counts, its rates) are checked by CLI11's validators on the way in, in the tool's words; the
// values the window takes too are read as typed and go through the window's (the core's)
// checks once the line is read, refused with UsageError.

// scan's word for every rate the sensor speaks.
inline constexpr std::string_view kAllRates = "all";

// "2400, 4800, 9600 or 19200"
std::string RateMeaning();
// "all, or 2400, 4800, 9600 or 19200 separated by commas"
std::string RateListMeaning();
// "1 to 247": the addresses a sensor takes and a scan covers; 250, where any QV2716E answers,
// would make every sensor on the line answer at once.
std::string BusAddresses();

// The tool's words for a refused value: "must be MEANING (got 'TEXT')", the text as typed.
std::string MustBe(std::string_view meaning, std::string_view text);

// The items of a list as typed, split at its commas: "9600," is 9600 and an empty item.
std::vector<std::string> ListItems(const std::string& text);

// A CLI11 check of an option's one value that refuses in the tool's words; CLI11 puts the
// option's name before them (see UsageMessage). Only the value that counts is checked: of an
// option given twice, CLI11 numbers the last value 0 and those it replaces below 0.
CLI::Validator Worded(CLI::Validator check, std::string meaning);

enum class Fraction { RoundedDown, Refused };

// A whole count within [lo, hi], as every box of the window reads one (the core's number form:
// "1e3", " 5", "100.5") and rounds it (down); with Fraction::Refused only a whole number.
CLI::Validator WholeNumberIn(std::int64_t lo, std::int64_t hi, std::string meaning,
                             Fraction fraction = Fraction::RoundedDown);

// A number from lo to hi in the core's number form (no "nan", no hexadecimal), taken exactly.
CLI::Validator NumberIn(double lo, double hi, std::string meaning);

// Where a refused value came from: the input the core names, and the command line's name and
// text for it.
struct Source {
    Input input;
    std::string_view name;
    std::string_view text;
};

// The refusal of a core check in the command line's words, naming the option or operand the
// refused input came from.
[[noreturn]] void Refuse(const Refusal& refusal, std::initializer_list<Source> sources);

// The checked value, or UsageError in the words of the source it came from.
template <typename T> T Take(Checked<T> checked, std::initializer_list<Source> sources) {
    if (!Accepted(checked)) {
        Refuse(std::get<Refusal>(checked), sources);
    }
    return std::get<T>(checked);
}

} // namespace qv::cli
