/*
 * Turns option text into checked numbers; text that fails a check ends in an OptionError quoting
 * the option and the text, so a returned value is in range.
 */
#include "option_values.h"

#include "sensor_facts.h"
#include "sim_options.h"

#include <charconv>
#include <string>

namespace qv::sim {

std::uint64_t ParseUnsigned(std::string_view name, std::string_view text, std::uint64_t low,
                            std::uint64_t high) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and stops at the first character that does not fit: "12x" leaves
    // end before the text's end. A number beyond 64 bits is reported in ec.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        throw OptionError(std::string(name) + ": '" + std::string(text) +
                          "' is not a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    }
    return value;
}

double ParseProbability(std::string_view name, std::string_view text) {
    double value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is tested negated so that "nan", which from_chars accepts, is refused too.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        !(value >= 0 && value <= 1)) {
        throw OptionError(std::string(name) + ": '" + std::string(text) +
                          "' is not a probability from 0 to 1");
    }
    return value;
}

int ParseBaud(std::string_view name, std::string_view text) {
    for (const int baud : kSensorRates) {
        // Compared as text, so "09600" is refused.
        if (text == std::to_string(baud)) {
            return baud;
        }
    }
    throw OptionError(std::string(name) + ": '" + std::string(text) + "' is not one of " +
                      SensorRatesText(", "));
}

} // namespace qv::sim
