#pragma once

// What the core's tests share: row names built from bytes, and readable printing of the core's
// result types, so a failing row shows "Refusal{txtFunID, ...}" and not a byte dump.

#include "input_checks.h"
#include "number_input.h"
#include "reply_decoder.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>

namespace qv {

inline void PrintTo(NumberStatus s, std::ostream* os) {
    switch (s) {
    case NumberStatus::Ok:
        *os << "Ok";
        return;
    case NumberStatus::NotANumber:
        *os << "NotANumber";
        return;
    case NumberStatus::OutOfRange:
        *os << "OutOfRange";
        return;
    }
    *os << "NumberStatus(" << static_cast<int>(s) << ")";
}

inline void PrintTo(const Refusal& r, std::ostream* os) {
    *os << "Refusal{" << r.field() << ", " << r.message() << ", " << r.low << " to " << r.high
        << "}";
}

inline void PrintTo(const PollInput& p, std::ostream* os) {
    *os << "PollInput{station " << int{p.station} << ", function " << int{p.function} << ", start "
        << int{p.start} << ", count " << int{p.count} << "}";
}

inline void PrintTo(const ParameterInput& p, std::ostream* os) {
    *os << "ParameterInput{address " << int{p.address} << ", index " << int{p.index} << ", value "
        << p.value << "}";
}

inline void PrintTo(const BoxUpdate& u, std::ostream* os) {
    static constexpr const char* kBoxes[] = {"txtValue", "txtSetID", "txtStationID", "TXTtype"};
    *os << (u.kind == BoxUpdate::Kind::Text ? "Text " : "BlackText ")
        << kBoxes[static_cast<int>(u.box)] << "(" << u.index << ")";
    if (u.kind == BoxUpdate::Kind::Text) {
        *os << " \"" << u.text << "\"";
    }
}

namespace test {

// A parameterized row named after its bytes in hex ("_020300000001"), so a failure names the
// frame at fault. Built with printf rather than with the code under test.
inline std::string HexName(std::span<const std::uint8_t> bytes) {
    std::string name = "_";
    for (const std::uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(b));
        name += digits;
    }
    return name;
}

} // namespace test
} // namespace qv
