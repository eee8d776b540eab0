#pragma once

#include <string>

namespace qv::cli {

// The manual page that --help prints.
std::string HelpText();

} // namespace qv::cli
