#pragma once

#include "input_checks.h"

#include <string>
#include <string_view>

namespace qv::cli {

// A refusal of the window's input checks, said in English for the option or operand that
// carried the value: "--count must be a number from 1 to 8 (got '9')". The words come from what
// the refusal holds (the input, the problem, the bounds, the parameter's index), the register's
// name from the register table; `name` is what the command line calls the value ("--count",
// "VALUE") and `text` what was typed.
std::string ExplainRefusal(const Refusal& refusal, std::string_view name, std::string_view text);

} // namespace qv::cli
