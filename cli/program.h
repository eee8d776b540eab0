#pragma once

#include "cli_options.h"
#include "com_ports.h"
#include "line_output.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// The machine's serial ports, numbered; called only when a COM number or a command without
// --port needs them.
using PortsLookup = std::function<ComPorts()>;

// What a command takes of --baud and --address beyond one value: scan a list of rates (or all),
// watch a list of sensors.
struct ListUse {
    bool rates = false;
    bool addresses = false;
};

// The program's options as CLI11 reads them: the values as typed, checked once the command is
// known. An option given twice takes its last value; one not given is empty.
struct GlobalTexts {
    std::optional<std::string> port;
    std::optional<std::string> baud;
    std::optional<std::string> address;
    std::optional<std::int64_t> timeout;
    std::optional<std::int64_t> retries;
    bool json = false;
    bool verbose = false;
    bool listPorts = false;
};

// The program as its commands see it: CLI11's app with the program's options on it, one
// subcommand per command (each added by its own file: AddReadCommand, ...), the machine's
// ports, the output, and the exit status the command's run leaves.
struct Program {
    CLI::App app{"read and set up a QV2716E wind-speed sensor from the command line",
                 "qv2716e-cli"};
    GlobalTexts globals;
    std::map<const CLI::App*, ListUse> lists;
    std::map<const CLI::App*, std::function<void()>> runs;
    PortsLookup machinePorts;
    LineOutput* output = nullptr;
    int status = 0;
};

// The program's options, its help and version, and what a line without a command means.
void AddProgramOptions(Program& program);

// A command's subcommand: its help flag, the program's options after it too, and the lists it
// takes of them.
CLI::App* AddCommand(Program& program, std::string name, std::string description,
                     ListUse lists = {});

// The command's run, once its line is read: CLI11's callback of its subcommand.
void RunsWith(Program& program, CLI::App* command, std::function<void()> run);

// The program's options of the command's line, checked for that command. Throws UsageError.
// Without --port a command takes the machine's one serial port, and is refused with the ports
// listed where there are none or several.
CliOptions ReadLine(const Program& program, const CLI::App& command);

// The rates of the line's --baud for a command that takes a list of them (scan): each once, in
// the order given, or every rate for all; without --baud the line's one rate. The line is the
// command's, read by ReadLine, which checked them.
std::vector<int> RateList(const Program& program, const CliOptions& line);

} // namespace qv::cli
