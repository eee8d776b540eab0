// qv2716e-cli: the jobs of the qv2716e-tool window from a shell, for scripts and headless
// machines. See --help.

#include "cli_options.h"
#include "help_text.h"
#include "port_error.h"
#include "reporter.h"
#include "scan_command.h"
#include "sensor_commands.h"
#include "serial_port.h"
#include "usage_error.h"
#include "watch_command.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsage = 2;
constexpr int kPortUnavailable = 3;
constexpr int kNoGoodReply = 1;

int Run(const qv::cli::CliOptions& options, const qv::cli::Reporter& reporter) {
    using qv::cli::Command;
    qv::cli::SerialPort port(options.port, options.baud);
    if (options.command == Command::Watch) {
        return qv::cli::WatchCommand(options, port, reporter).run();
    }
    if (options.command == Command::Scan) {
        return qv::cli::ScanCommand(options, port, reporter).run();
    }
    qv::cli::SensorCommands commands(options, port, reporter);
    switch (options.command) {
    case Command::Read:
        return commands.read();
    case Command::Info:
        return commands.info();
    case Command::GetAddress:
        return commands.getAddress();
    case Command::SetAddress:
        return commands.setAddress();
    case Command::WriteParam:
        return commands.writeParam();
    case Command::Watch:
    case Command::Scan:
        break;
    }
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    qv::cli::CliOptions options;
    try {
        options = qv::cli::ParseCommandLine(args);
    } catch (const qv::cli::UsageError& error) {
        std::fprintf(stderr, "qv2716e-cli: error: %s\nTry 'qv2716e-cli --help'.\n", error.what());
        return kUsage;
    }
    if (options.help) {
        std::fputs(qv::cli::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("qv2716e-cli " QV_VERSION);
        return 0;
    }
    const qv::cli::Reporter reporter(options);
    try {
        return Run(options, reporter);
    } catch (const qv::cli::PortError& error) {
        reporter.error(error.what());
        return error.stage() == qv::cli::PortError::Stage::Open ? kPortUnavailable : kNoGoodReply;
    }
}
