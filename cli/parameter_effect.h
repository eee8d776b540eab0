#pragma once

#include "input_checks.h"
#include "register_reading.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::cli {

// What a parameter write puts into the sensor, told in the user's terms. The window's rules are
// kept as they are (the value is rounded to a whole register value, a negative one sent as 0,
// only the scaling coefficient scaled), and register 3 reads its value / 100 although its write
// takes the register value itself: `write-param 3 1.5` writes 2, which reads back as 0.02. The
// command line says so instead of calling it confirmed without a word.
struct ParameterEffect {
    std::uint16_t raw = 0;                  // the register value written
    std::optional<RegisterReading> readsAs; // none for parameter 0: register 0 reads the wind
    bool rounded = false;        // the register value is not the number typed (times its scale)
    bool readsOtherwise = false; // the register reads as another number than the one typed

    // What the text typed leaves unsaid, for after it in parentheses: "register value 2, reads
    // as 0.02", "register value 7500", "reads as 1.50"; empty when the text is the register
    // value and reads as itself.
    std::string shown(const std::string& typedText) const;
    // Empty when the write does what was typed; else "parameter 3: 1.5 writes register value 2,
    // which reads as 0.02 (register 3 reads the register value / 100: give 150 for 1.50)".
    std::string warning(const std::string& typedText) const;

    std::uint8_t index = 0;
    double typed = 0;
};

// The effect of the checked write of the number `typed`.
ParameterEffect EffectOf(const ParameterInput& write, double typed);

// "parameter 1 (scaling coefficient)", "parameter 3"
std::string ParameterLabel(int index);

} // namespace qv::cli
