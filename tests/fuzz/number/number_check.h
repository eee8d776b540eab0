#pragma once

// The number input's fuzz properties, shared by the libFuzzer target (which traps on a broken
// property) and the core's regression rows. The oracle for the values is the C library's own
// decimal conversion (strtod, strtof), run on the same text with its blanks and sign trimmed.

#include "number_input.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::fuzz::number {

using Problems = std::vector<std::string>;

namespace detail {

inline std::string Quote(std::string_view text) {
    std::string s = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 0x0F];
        } else {
            s += c;
        }
    }
    return s + "\"";
}

inline std::string Show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The text without the blanks around it, for the C library (it would take other white space).
inline std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

struct Reference {
    bool overflow = false;
    double value = 0;
};

template <typename T> Reference ReferenceValue(const std::string& text) {
    errno = 0;
    T v{};
    if constexpr (std::is_same_v<T, float>) {
        v = std::strtof(text.c_str(), nullptr);
    } else {
        v = std::strtod(text.c_str(), nullptr);
    }
    // strtod flags underflow with ERANGE too, but then returns a value no larger than the
    // smallest normal number; overflow alone returns infinity.
    return {errno == ERANGE && std::isinf(v), static_cast<double>(v)};
}

inline bool SameValue(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

template <typename T>
void CheckAgainstReference(std::string_view what, std::string_view text, const Parsed<T>& parsed,
                           Problems& p) {
    const Reference ref = ReferenceValue<T>(Trimmed(text));
    if (parsed.status == NumberStatus::OutOfRange) {
        if (!ref.overflow) {
            p.push_back(std::string(what) + Quote(text) + " is out of range, but converts to " +
                        Show(ref.value));
        }
    } else if (parsed.ok()) {
        if (ref.overflow) {
            p.push_back(std::string(what) + Quote(text) + " is Ok, but overflows");
        } else if (!SameValue(static_cast<double>(parsed.value), ref.value)) {
            p.push_back(std::string(what) + Quote(text) + " gives " +
                        Show(static_cast<double>(parsed.value)) + ", not " + Show(ref.value));
        }
    }
}

struct Range {
    std::int64_t lo;
    std::int64_t hi;
};

// The ranges that the tool converts to, and the whole 64-bit range.
inline constexpr Range kRanges[] = {
    {0, 255},
    {1, 8},
    {50, 60000},
    {50, 60001},
    {0, 65535},
    {-32768, 32767},
    {-(1LL << 40), 1LL << 40},
    {-3, -3},
    {INT64_MIN, INT64_MAX},
};

inline bool ExactInDouble(std::int64_t v) {
    return v >= -(1LL << 52) && v <= (1LL << 52);
}

// ToInteger's result against its definition, checked with arithmetic that is exact: for
// |r| <= 2^52 the bounds compared with are representable doubles, and above it every double is
// already an integer.
inline void CheckRounding(double value, Rounding rounding, Range range, Problems& p) {
    const std::optional<std::int64_t> r = ToInteger(value, rounding, range.lo, range.hi);
    const bool down = rounding == Rounding::Down;
    const auto call = [&] {
        return std::string("ToInteger(") + Show(value) + (down ? ", Down, " : ", HalfToEven, ") +
               std::to_string(range.lo) + ", " + std::to_string(range.hi) + ")";
    };
    if (!std::isfinite(value)) {
        if (r) {
            p.push_back(call() + " gave " + std::to_string(*r) + " for a value that is not finite");
        }
        return;
    }
    if (r) {
        if (*r < range.lo || *r > range.hi) {
            p.push_back(call() + " gave " + std::to_string(*r) + ", outside its range");
            return;
        }
        const auto rd = static_cast<double>(*r);
        if (!ExactInDouble(*r)) {
            if (rd != value) {
                p.push_back(call() + " gave " + std::to_string(*r) + " for a large value");
            }
            return;
        }
        // Rounded down: r <= value < r + 1, both bounds exact doubles. To nearest: value lies
        // within a half of r, so r and value are within a factor of two of each other (or r is
        // 0) and their difference is exact.
        const double diff = value - rd;
        const bool ok =
            down ? (rd <= value && value < static_cast<double>(*r + 1))
                 : (diff >= -0.5 && diff <= 0.5 && (std::fabs(diff) != 0.5 || *r % 2 == 0));
        if (!ok) {
            p.push_back(call() + " gave " + std::to_string(*r));
        }
        return;
    }
    // Refused: the rounded value must lie outside the range.
    if (range.lo == INT64_MIN) {
        if (value < 0x1p63 && value >= -0x1p63) {
            p.push_back(call() + " refused a value inside the 64-bit range");
        }
        return;
    }
    const auto lo = static_cast<double>(range.lo);
    const auto hi = static_cast<double>(range.hi);
    bool inside = false;
    if (down) {
        inside = value >= lo && value < hi + 1.0;
    } else {
        inside = (value > lo - 0.5 || (value == lo - 0.5 && range.lo % 2 == 0)) &&
                 (value < hi + 0.5 || (value == hi + 0.5 && range.hi % 2 == 0));
    }
    if (inside) {
        p.push_back(call() + " refused a value whose rounding lies in the range");
    }
}

} // namespace detail

// ToInteger of one value over every range and both roundings; the two roundings agree (nearest
// is the rounded-down value or the one above it).
inline Problems CheckToInteger(double value) {
    Problems p;
    for (const detail::Range range : detail::kRanges) {
        detail::CheckRounding(value, Rounding::Down, range, p);
        detail::CheckRounding(value, Rounding::HalfToEven, range, p);
        const auto down = ToInteger(value, Rounding::Down, range.lo, range.hi);
        const auto even = ToInteger(value, Rounding::HalfToEven, range.lo, range.hi);
        if (down && even && *even != *down && *even != *down + 1) {
            p.push_back("value " + detail::Show(value) + ": nearest " + std::to_string(*even) +
                        " is neither " + std::to_string(*down) + " nor one above");
        }
    }
    return p;
}

// One text through the number test and both conversions. The text must be a buffer of exactly
// its own size for AddressSanitizer to see a read past its end.
inline Problems CheckText(std::string_view text) {
    Problems p;
    const bool isNumber = IsNumber(text);
    const Parsed<double> d = ParseNumber(text);
    const Parsed<float> f = ParseFloat32(text);
    const auto quoted = [&] { return detail::Quote(text); };
    if ((d.status != NumberStatus::NotANumber) != isNumber) {
        p.push_back("IsNumber and ParseNumber disagree on " + quoted());
    }
    if ((f.status != NumberStatus::NotANumber) != isNumber) {
        p.push_back("IsNumber and ParseFloat32 disagree on " + quoted());
    }
    if (!isNumber) {
        return p;
    }
    if (d.ok() && !std::isfinite(d.value)) {
        p.push_back("ParseNumber gave a value that is not finite for " + quoted());
    }
    if (f.ok() && !std::isfinite(f.value)) {
        p.push_back("ParseFloat32 gave a value that is not finite for " + quoted());
    }
    // Every float is a double: what fits a float fits a double, and beyond a double is beyond
    // a float.
    if (f.ok() && !d.ok()) {
        p.push_back("ParseFloat32 takes " + quoted() + " but ParseNumber does not");
    }
    if (d.ok() && f.status == NumberStatus::OutOfRange && std::fabs(d.value) < FLT_MAX) {
        p.push_back("ParseFloat32 refused " + quoted() + ", whose value " + detail::Show(d.value) +
                    " lies inside the float range");
    }
    detail::CheckAgainstReference("ParseNumber ", text, d, p);
    detail::CheckAgainstReference("ParseFloat32 ", text, f, p);
    if (d.ok()) {
        for (std::string& problem : CheckToInteger(d.value)) {
            p.push_back(std::move(problem));
        }
    }
    if (f.ok()) {
        for (std::string& problem : CheckToInteger(static_cast<double>(f.value))) {
            p.push_back(std::move(problem));
        }
    }
    return p;
}

} // namespace qv::fuzz::number
