#pragma once

#include "cli_options.h"
#include "line_output.h"
#include "reporter.h"
#include "stop_signal.h"

#include <functional>
#include <optional>
#include <string>

namespace qv::cli {

// What a command does once its line is read, given its reporter and the stop signals; returns
// the exit status.
using CommandBody = std::function<int(const Reporter&, const StopSignal&)>;

// Runs a command as every command is run, and returns its exit status: the stop
// signals are taken from the start (a name lookup and a connect that hang included), results
// and errors go through a reporter that names `command`, the line and `address` (the bus
// address the command is about, none for one that finds it), and a port that fails is said as
// the command's error, with exit status 3 when it could not be opened and 1 when it went away.
// A stop signal ends the run with StopRequested, once the line is given back.
int RunCommand(LineOutput& output, const CliOptions& line, std::string command,
               std::optional<int> address, const CommandBody& body);

} // namespace qv::cli
