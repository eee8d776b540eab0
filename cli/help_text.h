#pragma once

#include <string>
#include <string_view>

namespace qv::cli {

// The manual page that --help prints, its COMMANDS and OPTIONS written from the commands and
// options themselves (ManualFormatter), the rest its own prose.
std::string HelpText(std::string_view commands, std::string_view options);

} // namespace qv::cli
