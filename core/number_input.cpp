#include "number_input.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace qv {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number with its blanks and a leading '+' removed, ready for std::from_chars, and the
// decimal exponent of its first significant digit (to tell overflow from underflow).
struct Scanned {
    std::string_view body;
    bool negative = false;
    bool allZero = true;
    long long magnitude = 0; // position of the leading significant digit, 1 for "1", 0 for "0.1"
};

long long SaturatingAdd(long long a, long long b) {
    constexpr long long kLimit = 1LL << 60;
    const long long sum = a + b; // both operands are kept far below the overflow bounds
    return sum > kLimit ? kLimit : (sum < -kLimit ? -kLimit : sum);
}

std::optional<Scanned> Scan(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    Scanned s;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        s.negative = text[i] == '-';
        if (text[i] == '+') {
            ++begin; // std::from_chars takes no plus sign
        }
        ++i;
    }
    std::size_t intDigits = 0;
    long long leadingFractionZeros = 0;
    bool seenSignificant = false;
    long long significantIntDigits = 0;
    while (i < end && IsDigit(text[i])) {
        if (text[i] != '0') {
            seenSignificant = true;
        }
        if (seenSignificant) {
            significantIntDigits = SaturatingAdd(significantIntDigits, 1);
        }
        ++intDigits;
        ++i;
    }
    std::size_t fracDigits = 0;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && IsDigit(text[i])) {
            if (text[i] != '0') {
                seenSignificant = true;
            } else if (!seenSignificant) {
                leadingFractionZeros = SaturatingAdd(leadingFractionZeros, 1);
            }
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) {
        return std::nullopt;
    }
    long long exponent = 0;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < end && IsDigit(text[i])) {
            // Compare before multiplying: a saturated exponent times ten overflows a long long.
            exponent = SaturatingAdd(exponent > (1LL << 60) / 10 ? (1LL << 60) : exponent * 10,
                                     text[i] - '0');
            ++expDigits;
            ++i;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
        if (expNegative) {
            exponent = -exponent;
        }
    }
    if (i != end) {
        return std::nullopt;
    }
    s.body = text.substr(begin, end - begin);
    s.allZero = !seenSignificant;
    s.magnitude = significantIntDigits > 0 ? SaturatingAdd(significantIntDigits, exponent)
                                           : SaturatingAdd(-leadingFractionZeros, exponent);
    return s;
}

template <typename T> Parsed<T> ParseAs(std::string_view text) {
    const std::optional<Scanned> scanned = Scan(text);
    if (!scanned) {
        return {NumberStatus::NotANumber, T{}};
    }
    T value{};
    const char* first = scanned->body.data();
    const char* last = first + scanned->body.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large to hold is an error; too small to hold is zero, as in any decimal input.
        if (scanned->allZero || scanned->magnitude <= 0) {
            return {NumberStatus::Ok, scanned->negative ? -T{0} : T{0}};
        }
        return {NumberStatus::OutOfRange, T{}};
    }
    if (ec != std::errc{} || ptr != last || !std::isfinite(value)) {
        return {NumberStatus::OutOfRange, T{}};
    }
    return {NumberStatus::Ok, value};
}

} // namespace

bool IsNumber(std::string_view text) {
    return Scan(text).has_value();
}

Parsed<double> ParseNumber(std::string_view text) {
    return ParseAs<double>(text);
}

Parsed<float> ParseFloat32(std::string_view text) {
    return ParseAs<float>(text);
}

std::optional<std::int64_t> ToInteger(double value, Rounding rounding, std::int64_t lo,
                                      std::int64_t hi) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    double whole = std::floor(value);
    if (rounding == Rounding::HalfToEven) {
        const double fraction = value - whole; // exact: value and its floor share the exponent
        if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
            whole += 1.0;
        }
    }
    // Compare as doubles before converting: both bounds are exact in a double for the ranges
    // the tool uses, and a value outside them never reaches the conversion.
    if (whole < static_cast<double>(lo) || whole > static_cast<double>(hi) || whole >= 0x1p63 ||
        whole < -0x1p63) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

} // namespace qv
