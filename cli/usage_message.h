#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace qv::cli {

// CLI11's failure message (App::failure_message): a refused line said in the tool's words, from
// the error's kind and what the parser holds, on two lines: "qv2716e-cli: error: WHAT" and
// "Try 'qv2716e-cli --help'.".
std::string UsageMessage(const CLI::App* app, const CLI::Error& error);

// The command on the line. CLI11 counts a command that follows "--" as parsed, but does not
// list it among the chosen ones (get_subcommands), so each one's own count is asked.
const CLI::App* ChosenCommand(const CLI::App& app);

// The words CLI11 could not place. It keeps the "--" that ended the options among them where the
// program itself, which has no operands, met it: that one was placed.
std::vector<std::string> LeftOvers(const CLI::App& app);

} // namespace qv::cli
