#pragma once

#include "cli_options.h"
#include "exchange.h"
#include "fault.h"
#include "input_checks.h"
#include "mqtt_publisher.h"
#include "mqtt_settings.h"
#include "register_reading.h"
#include "reporter.h"
#include "serial_port.h"
#include "stop_signal.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

struct Program;

// watch's options beside the line's: the poll, its period and output, and the broker.
struct WatchOptions : CliOptions {
    // The poll (function 3), and the factor the wind speed is shown by.
    PollInput poll{2, 3, 0, 1};
    WindScale windScale;
    std::chrono::milliseconds interval{1000};
    bool csv = false;
    // A stop signal ends the watch with exit status 0 whatever the readings were, as a service
    // manager stopping it expects (--clean-stop).
    bool cleanStop = false;
    // --mqtt: every reading to a broker as well. The options as given, checked by the MQTT side
    // before the port is opened.
    bool mqtt = false;
    qv::mqtt::MqttOptions mqttOptions;
};

// watch: the sensors at --address polled every --interval until stopped.
void AddWatchCommand(Program& program);

// Polls on a fixed period until SIGINT, SIGTERM or SIGHUP, one line (or CSV row, or JSON object)
// per reading with its local time, and ends with a summary of polls, replies and faults by kind. A
// failed reading is a CSV row and a JSON object too, so that a gap in a series shows. A poll that
// takes longer than the period is followed at once by the next.
//
// Several sensors are polled in turn, one reading each per period; each line then names its
// address, and the summary is one per address. A silent sensor costs one timeout a period and
// is not asked again until the next, so that the others keep their period.
class WatchCommand {
public:
    // With a publisher, every reading, a failed one included, also goes to the broker as the
    // object --json prints, and the summary ends with what the publisher delivered. `stop` is
    // made before the broker is connected and the port opened (the watch opens it itself), so
    // that a stop signal that comes while they are is a stop too, with a summary, not a death.
    WatchCommand(const WatchOptions& options, const Reporter& reporter, const StopSignal& stop,
                 qv::mqtt::MqttPublisher* publisher = nullptr);

    // 0 when stopped by a signal (or by the end of the output: a reader gone, a full disk), 1
    // when polls were sent to a sensor and none of them got a good reply, unless --clean-stop
    // was given. The summary goes to standard error in every output mode (with --json also to
    // standard output as objects), so that a service's journal has it. Throws PortError, after
    // the summary, when the device goes away, and PortError (Stage::Open) without a summary
    // when it cannot be opened.
    int run();

private:
    // What was counted for one sensor.
    struct Tally {
        std::uint8_t address = 0;
        long polls = 0;
        long replies = 0;
        long failedReadings = 0;
        std::array<long, kFaultKinds> faults{};
        // Polls were sent and not one got a good reply.
        bool failed() const { return polls > 0 && replies == 0; }
    };

    void pollUntilStopped(SerialPort& port);
    // Home Assistant's configs of each sensor, with its device information as the model.
    void announceSensors(Exchange& exchange);
    // One reading of one sensor; false when a stop signal cut it short.
    bool readOnce(Exchange& exchange, Tally& tally);
    void Count(Tally& tally, const ExchangeResult& result);
    bool several() const { return tallies_.size() > 1; }
    void showCsvHeader() const;
    void showReading(const std::string& time, std::uint8_t address,
                     const std::vector<RegisterReading>& readings,
                     const ExchangeResult& result) const;
    void showFailure(const std::string& time, std::uint8_t address, const std::string& what,
                     const ExchangeResult& result) const;
    void showSummary() const;
    void showSummary(const Tally& tally) const;
    void showMqttSummary() const;
    void publish(std::uint8_t address, const Reporter::Json& json) const;

    const WatchOptions& options_;
    const Reporter& reporter_;
    const StopSignal& stop_;
    qv::mqtt::MqttPublisher* publisher_;
    std::vector<Tally> tallies_;
    bool lineLost_ = false;                        // the device went away while watching
    const SerialPort* port_ = nullptr;             // while open, for the network's timing
    int lateReplies_ = 0;                          // replies that came after their wait
    std::optional<qv::mqtt::MqttStats> mqttStats_; // once the publisher has stopped
};

} // namespace qv::cli
