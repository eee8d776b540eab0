// qv2716e-cli: the jobs of the qv2716e-tool window from a shell, for scripts and headless
// machines. See --help.

#include "backup_commands.h"
#include "cli_options.h"
#include "exit_status.h"
#include "line_output.h"
#include "mqtt_publisher.h"
#include "open_port.h"
#include "port_error.h"
#include "reporter.h"
#include "scan_command.h"
#include "sensor_commands.h"
#include "serial_port.h"
#include "stop_requested.h"
#include "stop_signal.h"
#include "tty_survey.h"
#include "usage_error.h"
#include "watch_command.h"
#include "whole_file.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace qv::cli::exit_status;

// What a shell makes of a program that a signal ended: 128 and the signal's number. Returned
// only should the signal, once let through, not end the program.
constexpr int kExitBySignal = 128;

// watch --mqtt: the broker is checked and connected before the serial port is touched, so that a
// wrong URL or password ends the command at once with nothing sent to the sensor. Null without
// --mqtt; throws MqttUnavailable with the message when it cannot be had.
struct MqttUnavailable {
    std::string message;
    bool unreachable = false; // the broker could not be reached, rather than refused
};

std::unique_ptr<qv::mqtt::MqttPublisher> StartPublisher(const qv::cli::CliOptions& options) {
    if (!options.mqtt) {
        return nullptr;
    }
    const char* environment = std::getenv(qv::mqtt::kPasswordVariable);
    const qv::mqtt::MqttSettingsResult resolved = qv::mqtt::ResolveMqttSettings(
        options.mqttOptions,
        environment != nullptr ? std::optional<std::string>(environment) : std::nullopt);
    if (!resolved.ok()) {
        throw MqttUnavailable{resolved.problem};
    }
    for (const std::string& warning : resolved.warnings) {
        std::fprintf(stderr, "qv2716e-cli: warning: %s\n", warning.c_str());
    }
    auto publisher =
        std::make_unique<qv::mqtt::MqttPublisher>(resolved.settings, [](const std::string& text) {
            std::fprintf(stderr, "qv2716e-cli: %s\n", text.c_str());
        });
    const qv::mqtt::MqttStartResult started = publisher->start();
    if (!started.ok()) {
        throw MqttUnavailable{started.message,
                              started.failure == qv::mqtt::MqttFailure::Unreachable};
    }
    return publisher;
}

int Run(const qv::cli::CliOptions& options, const qv::cli::Reporter& reporter) {
    using qv::cli::Command;
    // Before the broker is connected and the line opened: a stop signal is taken in every phase
    // of every command, a name lookup and a connect that hang included.
    const qv::cli::StopSignal stop;
    if (options.command == Command::Watch) {
        std::unique_ptr<qv::mqtt::MqttPublisher> publisher;
        try {
            publisher = StartPublisher(options);
        } catch (const MqttUnavailable& failure) {
            // The port was never touched, so the message does not name it.
            reporter.errorOffLine(failure.message);
            return failure.unreachable ? kMqttUnreachable : kMqttUnavailable;
        }
        return qv::cli::WatchCommand(options, reporter, stop, publisher.get()).run();
    }
    if (options.command == Command::Backup) {
        // A backup that could not be written would have read the sensor for nothing, and a
        // device node or a FIFO given as the file must be refused before anything is done.
        const qv::files::Written target = qv::files::CheckWholeFileTarget(options.backupPath);
        if (!target.ok) {
            reporter.errorOffLine("cannot write the backup: " + target.problem);
            return kOutputFailed;
        }
    }
    if (options.command == Command::Scan) {
        return qv::cli::ScanCommand(options, reporter, stop).run();
    }
    if (options.command == Command::Backup) {
        return qv::cli::BackupCommands(options, reporter, stop).backup();
    }
    if (options.command == Command::Restore) {
        return qv::cli::BackupCommands(options, reporter, stop).restore();
    }
    qv::cli::SerialPort port = qv::cli::OpenPort(options, stop);
    qv::cli::SensorCommands commands(options, port, reporter, stop);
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
    case Command::Backup:
    case Command::Restore:
    case Command::Watch:
    case Command::Scan:
        break;
    }
    return kUsage;
}

// --list-ports: the machine's ports as the window numbers and lists them (qv2716e-tool
// --list-ports), one line each; none is said on standard error, as the window says it.
int ListPorts(qv::cli::LineOutput& output) {
    std::string listing = qv::tty::MachinePorts().listing();
    if (listing.empty()) {
        std::fprintf(stderr, "qv2716e-cli: no serial port found\n");
        return kSuccess;
    }
    listing.pop_back();
    output.writeLine(listing);
    return kSuccess;
}

// The end of every run: standard output closed and checked. A failed output outweighs the
// command's own status, since its results are lost; a reader that went away is a quiet end.
int Finish(qv::cli::LineOutput& output, int status) {
    if (!output.close() || output.state() == qv::cli::LineOutput::State::Failed) {
        std::fprintf(stderr, "qv2716e-cli: error: %s\n", output.problem().c_str());
        return kOutputFailed;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A closed pipe or a file size limit is a write that fails, said and ended on, not a signal
    // that kills the program with its port in exclusive mode and its summary unwritten.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    qv::cli::LineOutput output(STDOUT_FILENO, "standard output");
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    qv::cli::CliOptions options;
    try {
        options = qv::cli::ParseCommandLine(args, [] { return qv::tty::MachinePorts(); });
    } catch (const qv::cli::UsageError& error) {
        std::fprintf(stderr, "qv2716e-cli: error: %s\nTry 'qv2716e-cli --help'.\n", error.what());
        return kUsage;
    }
    if (options.printed) {
        std::string text = *options.printed;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        output.writeLine(text);
        return Finish(output, kSuccess);
    }
    if (options.listPorts) {
        return Finish(output, ListPorts(output));
    }
    const qv::cli::Reporter reporter(options, output);
    int status = kSuccess;
    int stoppedBy = 0;
    try {
        status = Run(options, reporter);
    } catch (const qv::cli::PortError& error) {
        reporter.error(error.what());
        status = error.stage() == qv::cli::PortError::Stage::Open ? kPortUnavailable : kNoGoodReply;
    } catch (const qv::cli::StopRequested& stopped) {
        stoppedBy = stopped.signal();
    }
    status = Finish(output, status);
    if (stoppedBy != 0) {
        // The line is given back and the output closed: the stop ends the program as the signal
        // does by default, so that the caller sees it for what it was.
        std::signal(stoppedBy, SIG_DFL);
        std::raise(stoppedBy);
        return kExitBySignal + stoppedBy;
    }
    return status;
}
