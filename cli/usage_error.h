#pragma once

#include <CLI/Error.hpp>

#include <string>

namespace qv::cli {

// A command line that cannot be run: a value that the tool's input checks refuse once the line
// is read, or a port that cannot be chosen. what() is one English sentence for standard error,
// said as CLI11's own refusals are (UsageMessage). Nothing has been sent (the port is not even
// opened) when this is thrown.
class UsageError : public CLI::ParseError {
public:
    explicit UsageError(std::string what)
        : CLI::ParseError("UsageError", std::move(what), CLI::ExitCodes::ValidationError) {}
};

} // namespace qv::cli
