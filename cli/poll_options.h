#pragma once

#include "cli_options.h"
#include "input_checks.h"
#include "register_reading.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace qv::cli {

// The poll of read and watch (function 3) as typed: --start, --count, --wind-scale.
struct PollOptionTexts {
    std::string start = "0";
    std::string count = "1";
    std::optional<double> windScale;
};

// The poll as checked: the request, and the factor the wind speed is shown by.
struct PollOptions {
    PollInput poll{2, 3, 0, 1};
    WindScale windScale;
};

void AddPollOptions(CLI::App& command, PollOptionTexts& texts);

// The poll of the line's --address, checked as the window checks its poll boxes.
PollOptions ReadPoll(const PollOptionTexts& texts, const CliOptions& line);

} // namespace qv::cli
