#pragma once

#include <cstdint>
#include <string_view>

namespace qv::sim {

// The values the options take, each checked whole: a value that is not entirely a number of
// the range is refused with an OptionError that names the option.

std::uint64_t ParseUnsigned(std::string_view name, std::string_view text, std::uint64_t low,
                            std::uint64_t high);

double ParseProbability(std::string_view name, std::string_view text);

// One of the sensor's rates: 2400, 4800, 9600 or 19200.
int ParseBaud(std::string_view name, std::string_view text);

} // namespace qv::sim
