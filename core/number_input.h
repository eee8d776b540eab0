#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// The one numeric test that serves every input box of the tool.
//
// Accepted: optional blanks (space or tab) around the number, an optional sign, decimal digits
// with an optional decimal point (".5", "5.", "5.25"), an optional exponent ("1e3", "2.5E-1").
// Nothing else counts as a number: no hexadecimal, no "inf" or "nan", no thousands separators,
// no full-width digits, and the decimal point is always '.', whatever the user's locale.
enum class NumberStatus {
    Ok,
    NotANumber,
    OutOfRange, // a well-formed number that the requested type cannot hold
};

template <typename T> struct Parsed {
    NumberStatus status = NumberStatus::NotANumber;
    T value{};

    bool ok() const { return status == NumberStatus::Ok; }
};

// True when the text has the form of a number; its value may still be out of range.
bool IsNumber(std::string_view text);

// The value as a double; OutOfRange beyond the double range (a value too small to represent
// becomes zero, as any decimal conversion does).
Parsed<double> ParseNumber(std::string_view text);

// The value as a 32-bit float, rounded once from the text; OutOfRange beyond the float range.
Parsed<float> ParseFloat32(std::string_view text);

enum class Rounding {
    Down,       // toward minus infinity
    HalfToEven, // to the nearest integer, a half going to the even neighbour
};

// The value rounded to an integer, if that integer lies in [lo, hi]. Never converts a value that
// does not fit, so no input can reach an undefined float-to-integer conversion.
std::optional<std::int64_t> ToInteger(double value, Rounding rounding, std::int64_t lo,
                                      std::int64_t hi);

} // namespace qv
