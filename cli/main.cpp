// qv2716e-cli: the jobs of the qv2716e-tool window from a shell, for scripts and headless
// machines. See --help.

#include "backup_commands.h"
#include "cli_options.h"
#include "help_text.h"
#include "mqtt_publisher.h"
#include "port_error.h"
#include "reporter.h"
#include "scan_command.h"
#include "sensor_commands.h"
#include "serial_port.h"
#include "usage_error.h"
#include "watch_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsage = 2;
constexpr int kPortUnavailable = 3;
// The broker, like the port, is a resource the command cannot do without.
constexpr int kMqttUnavailable = 3;
constexpr int kNoGoodReply = 1;

// watch --mqtt: the broker is checked and connected before the serial port is touched, so that a
// wrong URL or password ends the command at once with nothing sent to the sensor. Null without
// --mqtt; throws MqttUnavailable with the message when it cannot be had.
struct MqttUnavailable {
    std::string message;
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
        throw MqttUnavailable{started.message};
    }
    return publisher;
}

int Run(const qv::cli::CliOptions& options, const qv::cli::Reporter& reporter) {
    using qv::cli::Command;
    if (options.command == Command::Watch) {
        std::unique_ptr<qv::mqtt::MqttPublisher> publisher;
        try {
            publisher = StartPublisher(options);
        } catch (const MqttUnavailable& failure) {
            // The port was never touched, so the message does not name it.
            std::fprintf(stderr, "qv2716e-cli: error: %s\n", failure.message.c_str());
            if (reporter.json()) {
                qv::cli::Reporter::Json object = reporter.base(false);
                object["error"] = failure.message;
                reporter.result({}, object);
            }
            return kMqttUnavailable;
        }
        qv::cli::SerialPort port(options.port, options.baud);
        return qv::cli::WatchCommand(options, port, reporter, publisher.get()).run();
    }
    qv::cli::SerialPort port(options.port, options.baud);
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
    case Command::Backup:
        return qv::cli::BackupCommands(options, port, reporter).backup();
    case Command::Restore:
        return qv::cli::BackupCommands(options, port, reporter).restore();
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
