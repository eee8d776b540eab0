/*
 * Polls one or more sensors at a fixed period until stopped, and shows each reading as text, CSV
 * or JSON, with a copy to an MQTT broker on request. The parsed texts become WatchOptions, then
 * the broker is connected, then the port is opened, and WatchCommand loops over its tallies, one
 * per address. Each exchange is first counted in its tally and then shown and published. At the
 * end the publisher is stopped before the summaries are written, because they report its final
 * counts together with the tallies.
 */
#include "watch_command.h"

#include "command_run.h"
#include "exit_status.h"
#include "local_time.h"
#include "network_timing.h"
#include "open_port.h"
#include "option_checks.h"
#include "poll_options.h"
#include "port_error.h"
#include "program.h"
#include "reply_check.h"
#include "requests.h"
#include "sensor_requests.h"
#include "stop_requested.h"
#include "stop_signal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qv::cli {
namespace {

// The plural is made by adding "s" alone, so the noun must allow it: 1 gives "1 poll", 0 gives "0
// polls". That is why showSummary spells out "reply" and "replies" itself.
std::string CountOf(long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string MqttCountsText(const qv::mqtt::ReadingCounts& c) {
    return std::to_string(c.delivered) + " delivered, " + std::to_string(c.dropped) + " dropped, " +
           std::to_string(c.pending) + " unsent";
}

// The options of watch as typed.
struct WatchTexts {
    PollOptionTexts poll;
    // Kept as typed, so that CheckPeriod judges the text in ReadWatch and a refusal can quote it.
    std::string interval = "1000";
    bool csv = false;
    bool cleanStop = false;
    std::optional<std::string> mqtt;
    std::optional<std::string> passwordFile;
    std::optional<std::string> caFile;
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    // Left unset when the option is not given, so that ReadMqtt keeps the default MqttOptions
    // starts with; discoveryPrefix works the same way.
    std::optional<std::int64_t> queue;
    bool insecure = false;
    std::optional<std::string> discoveryPrefix;
};

qv::mqtt::MqttOptions ReadMqtt(const WatchTexts& texts) {
    qv::mqtt::MqttOptions m;
    m.url = texts.mqtt.value_or("");
    m.passwordFile = texts.passwordFile.value_or("");
    m.caFile = texts.caFile.value_or("");
    m.certFile = texts.certFile.value_or("");
    m.keyFile = texts.keyFile.value_or("");
    if (texts.queue) {
        m.queueLimit = static_cast<std::size_t>(*texts.queue);
    }
    m.insecure = texts.insecure;
    if (texts.discoveryPrefix) {
        m.discoveryPrefix = *texts.discoveryPrefix;
    }
    return m;
}

// Turns the typed texts into the options the watch runs on. A value that the checks refuse ends
// the command here, before the broker or the port is touched.
WatchOptions ReadWatch(CliOptions line, const WatchTexts& texts) {
    WatchOptions o;
    // Fills only the CliOptions part of o. It must come before ReadPoll, which is handed o and
    // would otherwise see an empty line.
    static_cast<CliOptions&>(o) = std::move(line);
    const PollOptions poll = ReadPoll(texts.poll, o);
    o.poll = poll.poll;
    o.windScale = poll.windScale;
    o.cleanStop = texts.cleanStop;
    o.interval = std::chrono::milliseconds(
        Take(CheckPeriod(texts.interval), {{Input::Period, "--interval", texts.interval}}));
    o.csv = texts.csv;
    // The URL alone switches MQTT on. The other MQTT options cannot come without it, as
    // AddWatchOptions makes each of them need --mqtt.
    o.mqtt = texts.mqtt.has_value();
    if (o.mqtt) {
        o.mqttOptions = ReadMqtt(texts);
    }
    return o;
}

// The options are bound to the fields of texts by reference and written when the line is parsed,
// so texts must outlive the parse. The json option is passed in because it belongs to the program
// and not to this command, and --csv has to exclude it.
void AddWatchOptions(CLI::App& watch, WatchTexts& texts, CLI::Option* json) {
    AddPollOptions(watch, texts.poll);
    watch
        .add_option("--interval", texts.interval,
                    "The poll's period, 50 to 60000 milliseconds, default 1000.")
        ->type_name("MS");
    watch
        .add_flag("--csv", texts.csv,
                  "One comma-separated row per reading, under a header row of \"time\", the "
                  "registers and \"fault\".")
        ->disable_flag_override()
        ->excludes(json);
    watch
        .add_flag("--clean-stop", texts.cleanStop,
                  "A stop signal ends the watch with exit status 0 whatever the readings were, "
                  "as a service manager stopping it expects (the service unit "
                  "qv2716e-watch@.service gives it).")
        ->disable_flag_override();
    CLI::Option* mqtt = watch
                            .add_option("--mqtt", texts.mqtt,
                                        "Also publish every reading to an MQTT broker: "
                                        "mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS; "
                                        "see MQTT.")
                            ->type_name("URL");
    watch
        .add_option("--mqtt-password-file", texts.passwordFile,
                    "The password for the URL's USER, the file's content (one trailing line end "
                    "aside; a regular file only); without it the environment variable " +
                        std::string(qv::mqtt::kPasswordVariable) +
                        ". A password in the URL is refused: the process list and the shell "
                        "history would show it.")
        ->type_name("FILE")
        ->needs(mqtt);
    watch
        .add_option("--mqtt-cafile", texts.caFile,
                    "The certificate authority for mqtts:// (default: the system's).")
        ->type_name("FILE")
        ->needs(mqtt);
    watch.add_option("--mqtt-cert", texts.certFile, "A client certificate for mqtts://.")
        ->type_name("FILE")
        ->needs(mqtt);
    watch.add_option("--mqtt-key", texts.keyFile, "The client certificate's key, for mqtts://.")
        ->type_name("FILE")
        ->needs(mqtt);
    watch
        .add_option("--mqtt-queue", texts.queue,
                    "The most readings kept while the broker is away, default " +
                        std::to_string(qv::mqtt::kDefaultQueueLimit) + ".")
        ->type_name("N")
        ->transform(WholeNumberIn(1, static_cast<std::int64_t>(qv::mqtt::kMaxQueueLimit),
                                  "a number of readings from 1 to " +
                                      std::to_string(qv::mqtt::kMaxQueueLimit)))
        ->needs(mqtt);
    watch
        .add_flag("--mqtt-insecure", texts.insecure,
                  "Allow a password over plain mqtt://, which sends it in the clear.")
        ->disable_flag_override()
        ->needs(mqtt);
    // A flag, so that its prefix is given only joined (--ha-discovery=PREFIX): a word after it
    // is never taken for it.
    const std::string discovery(qv::mqtt::kDefaultDiscoveryPrefix);
    // The value in braces is what the flag stores when it is given bare. So discoveryPrefix is
    // unset without the flag, the default prefix with --ha-discovery, and PREFIX with
    // --ha-discovery=PREFIX; pollUntilStopped announces the sensors only when the publisher's
    // settings hold a prefix.
    watch
        .add_flag("--ha-discovery{" + discovery + "}", texts.discoveryPrefix,
                  "Home Assistant discovery under PREFIX (default " + discovery +
                      "), given as --ha-discovery=PREFIX: for each sensor, retained, a wind "
                      "speed sensor and a fault binary sensor, one device per address with its "
                      "device information (read with info first) as the model; the wind speed "
                      "shown with the decimals of --wind-scale.")
        ->needs(mqtt);
}

// watch --mqtt: the broker is checked and connected before the serial port is touched, so that a
// wrong URL or password ends the command at once with nothing sent to the sensor. Null without
// --mqtt; throws MqttUnavailable with the message when it cannot be had.
struct MqttUnavailable {
    // The struct is not derived from std::exception, so a handler for that type does not catch it;
    // RunWatch catches it by name.
    std::string message;
    bool unreachable = false; // the broker could not be reached, rather than refused
};

// Resolves the settings first, prints their warnings, and only then starts the publisher. Both
// steps can throw, but only a failed start can set unreachable, since resolving reports a problem
// with the settings and leaves the flag false.
std::unique_ptr<qv::mqtt::MqttPublisher> StartPublisher(const WatchOptions& options) {
    if (!options.mqtt) {
        return nullptr;
    }
    // A variable that is not set becomes nullopt, which keeps it apart from one that is set but
    // empty.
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

// Owns the publisher for the whole watch: WatchCommand gets a bare pointer, so the unique_ptr has
// to live until run() has returned. The two exit codes let a caller tell a broker that could not
// be reached from settings or a login that were refused.
int RunWatch(const WatchOptions& options, const Reporter& reporter, const StopSignal& stop) {
    std::unique_ptr<qv::mqtt::MqttPublisher> publisher;
    try {
        publisher = StartPublisher(options);
    } catch (const MqttUnavailable& failure) {
        // The port was never touched, so the message does not name it.
        reporter.errorOffLine(failure.message);
        return failure.unreachable ? exit_status::kMqttUnreachable : exit_status::kMqttUnavailable;
    }
    return WatchCommand(options, reporter, stop, publisher.get()).run();
}

} // namespace

// The texts are held by a shared pointer that the callback captures, because the callback runs
// after this function has returned and the options still write to them during the parse.
void AddWatchCommand(Program& program) {
    auto texts = std::make_shared<WatchTexts>();
    CLI::App* watch = AddCommand(
        program, "watch",
        "Poll as read does every MS milliseconds until stopped (SIGINT or Ctrl-C, SIGTERM, or "
        "SIGHUP when the terminal or ssh session closes), or until its output fails or its "
        "reader goes away.",
        ListUse{.addresses = true});
    watch->footer(
        "Each reading is one line that begins with its local time in ISO 8601 with "
        "milliseconds; with --csv one comma-separated row. A poll that fails after its retries "
        "is reported on standard error and watching goes on; with --csv it is also a row with "
        "its time, empty values and the fault kind in the last column, with --json an object "
        "with \"ok\": false, so that a gap in the series shows. At the end a summary of polls "
        "sent, good replies, faults by kind and failed readings goes to standard error in every "
        "output mode (with --json also an object with \"summary\" to standard output). The exit "
        "status is 1 when polls were sent to a sensor and none got a good reply."
        "\n\n"
        "Several sensors on the bus: --address A,B,... (watch only) polls them in turn, each "
        "once every MS milliseconds. Each line then names its address (\"TIME address 3: "
        "register 0 ...\"; with --csv an \"address\" column after \"time\"; with --json the "
        "\"address\" field), and the summary is one per address. A sensor that does not answer "
        "is not asked again in the same round (--retries applies to the other faults), so that "
        "it costs the others one timeout each round. A single address prints as before.");
    AddWatchOptions(*watch, *texts, program.app.get_option("--json"));
    RunsWith(program, watch, [&program, watch, texts] {
        const WatchOptions options = ReadWatch(ReadLine(program, *watch), *texts);
        program.status =
            RunCommand(*program.output, options, watch->get_name(), options.poll.station,
                       [&](const Reporter& reporter, const StopSignal& stop) {
                           return RunWatch(options, reporter, stop);
                       });
    });
}

WatchCommand::WatchCommand(const WatchOptions& options, const Reporter& reporter,
                           const StopSignal& stop, qv::mqtt::MqttPublisher* publisher)
    : options_(options), reporter_(reporter), stop_(stop), publisher_(publisher) {
    // One tally per address, in the order of the list, which is also the order of polling in a
    // round and of the summaries at the end.
    for (const std::uint8_t address : options.addresses) {
        Tally t;
        t.address = address;
        tallies_.push_back(t);
    }
}

// Opens the port, polls until something ends the watch, then stops the publisher and shows the
// summary. A lost line takes the same closing steps but leaves by the exception, so --clean-stop
// has no say in its exit status.
int WatchCommand::run() {
    const auto stopPublisher = [this] {
        if (publisher_ != nullptr) {
            // What the queue still holds gets its chance before the summary counts it.
            publisher_->stop();
            // Read after stop(), so that the counts are final. Without a publisher mqttStats_
            // stays empty, and the summaries leave out the broker.
            mqttStats_ = publisher_->stats();
        }
    };
    // Declared outside the try blocks because port_ points into it and showSummary still reads the
    // round trip through that pointer after polling has ended.
    std::optional<SerialPort> port;
    try {
        port.emplace(OpenPort(options_, stop_));
        port_ = &*port;
    } catch (const StopRequested&) {
        // Stopped before the line was had: a stop like any other, with nothing polled.
    }
    try {
        if (port) {
            pollUntilStopped(*port);
        }
    } catch (const PortError&) {
        // The device went away: what was counted until then is still worth having, but the
        // watch as a whole has failed.
        lineLost_ = true;
        stopPublisher();
        showSummary();
        throw;
    }
    stopPublisher();
    showSummary();
    // One failed sensor among several is enough for status 1, unless --clean-stop was given.
    const bool anyFailed =
        std::any_of(tallies_.begin(), tallies_.end(), [](const Tally& t) { return t.failed(); });
    return anyFailed && !options_.cleanStop ? 1 : 0;
}

// Runs rounds until a stop, the end of the output or a false return from idleUntil; a lost device
// leaves it as a PortError. Sensors are announced and the CSV header written once, before the
// first round.
void WatchCommand::pollUntilStopped(SerialPort& port) {
    ExchangeSettings settings = ExchangeSettingsFor(options_);
    // With several sensors a timeout is not retried, so that a silent one holds up the others for
    // one timeout a round; a single sensor keeps its retries.
    settings.retryTimeouts = !several();
    Exchange exchange(port, settings, &stop_);
    // A stop signal that came since the last wait is taken here, before any request goes out.
    if (stop_.poll()) {
        return;
    }
    if (publisher_ != nullptr && publisher_->settings().discoveryPrefix) {
        announceSensors(exchange);
    }
    if (options_.csv) {
        showCsvHeader();
    }
    // The steady clock keeps the period even when the system time is changed; the times shown with
    // the readings come from the system clock in readOnce.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        for (Tally& tally : tallies_) {
            // Readings nobody can receive are not worth the sensor's time: a closed pipe or a
            // full disk ends the watch as a stop signal does.
            if (reporter_.outputEnded() || !readOnce(exchange, tally)) {
                return;
            }
        }
        // The period is added to the planned time and not to the present one, so the length of a
        // round does not shift the next. With 1000 ms, a round that starts at 0 and takes 300 is
        // followed by one at 1000. If it takes 2500, next is 1000, already past, and is set to
        // 2500: the next round is due at once, the one after it at 3500, and the missed ones are
        // not made up.
        next += options_.interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now;
        }
        if (!port.idleUntil(next, stop_)) {
            return;
        }
    }
}

// Asks each sensor for its device information and publishes its discovery entry, on the same
// exchange the readings will use. These requests do not go into the tallies. A stop leaves the
// remaining sensors unannounced.
void WatchCommand::announceSensors(Exchange& exchange) {
    for (const Tally& tally : tallies_) {
        const SensorRequest request = DeviceInfo(tally.address);
        const ExchangeResult r = exchange.run(request.bytes, request.reply);
        if (r.stopped) {
            return;
        }
        std::string info;
        if (r.ok) {
            // A good reply that yields no text gives an empty info, the same as a failed request,
            // but without a note.
            info = DeviceInfoText(r.reply).value_or(std::string());
        } else {
            // The sensor is announced all the same, without a model: its readings will come.
            reporter_.note("no device information for Home Assistant: " +
                           reporter_.errorText(Reporter::FailureText(request.what, r)));
        }
        publisher_->publishDiscovery(tally.address, info, options_.windScale.decimals);
    }
}

void WatchCommand::publish(std::uint8_t address, const Reporter::Json& json) const {
    if (publisher_ != nullptr) {
        publisher_->publishReading(address, Reporter::Dump(json));
    }
}

// Returns false only when a stop cut the reading short. A failed reading returns true, so that the
// round goes on to the next sensor.
bool WatchCommand::readOnce(Exchange& exchange, Tally& tally) {
    const PollInput& p = options_.poll;
    const SensorRequest poll = Poll(tally.address, p.start, p.count);
    ExchangeResult result;
    try {
        result = exchange.run(poll.bytes, poll.reply);
    } catch (const PortError&) {
        // The poll that was on the line when the device went is a poll, and it failed.
        if (exchange.sentInLastRun() > 0) {
            tally.polls += exchange.sentInLastRun();
            ++tally.failedReadings;
        }
        throw;
    }
    // A reading cut short by the stop signal has no verdict; none of it is counted.
    if (result.stopped) {
        return false;
    }
    Count(tally, result);
    // Taken after the exchange, so the time shown is that of its outcome, with any retries already
    // behind it.
    const std::string time = LocalTimestamp(std::chrono::system_clock::now());
    if (result.ok) {
        showReading(time, tally.address, DecodeRegisters(result.reply, p.start, options_.windScale),
                    result);
    } else {
        showFailure(time, tally.address, poll.what, result);
    }
    return true;
}

// Polls are counted by request sent and the outcome by reading. A good result with 3 attempts and
// 2 faults adds 3 polls, 2 faults and 1 reply, and no failed reading. Late replies go into one
// number for the whole line and not into the tally.
void WatchCommand::Count(Tally& tally, const ExchangeResult& result) {
    lateReplies_ += static_cast<int>(result.late.size());
    tally.polls += result.attempts;
    for (const Fault& f : result.faults) {
        ++tally.faults.at(FaultKindOf(f.verdict()));
    }
    if (result.ok) {
        ++tally.replies;
    } else {
        ++tally.failedReadings;
    }
}

// Must give the same columns as the rows of showReading and showFailure. For two registers of a
// single sensor that is time, two labels and fault, four in all.
void WatchCommand::showCsvHeader() const {
    // The columns are known before the first reply: the registers read, and the fault of a
    // failed reading, empty for a good one.
    std::string header = several() ? "time,address" : "time";
    for (int k = 0; k < options_.poll.count; ++k) {
        header += "," + RegisterLabel(options_.poll.start + k);
    }
    reporter_.result(header + ",fault", {});
}

// Builds the line of text and the JSON object side by side in every output mode, because the
// broker gets the JSON even when standard output shows text or CSV.
void WatchCommand::showReading(const std::string& time, std::uint8_t address,
                               const std::vector<RegisterReading>& readings,
                               const ExchangeResult& result) const {
    std::string text = time;
    if (several()) {
        text += options_.csv ? "," + std::to_string(address)
                             : " address " + std::to_string(address) + ":";
    }
    Reporter::Json registers = Reporter::Json::array();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const RegisterReading& r = readings[i];
        if (options_.csv) {
            text += "," + r.text;
        } else {
            text += (i == 0 ? " " : "; ") + r.label() + ": " + r.text;
        }
        registers.push_back(r.json());
    }
    // The comma at the end opens the empty fault column: two registers reading 5 and 7 give
    // "TIME,5,7,".
    if (options_.csv) {
        text += ',';
    }
    Reporter::Json json = reporter_.base(true, address, time);
    json["registers"] = std::move(registers);
    Reporter::AddAttempts(json, result);
    publish(address, json);
    reporter_.result(text, json);
}

// Sends a failure to as many as three places: a note in every mode, a CSV row or a JSON object on
// standard output, and the JSON to the broker. In plain text mode standard output gets nothing, so
// it holds good readings only.
void WatchCommand::showFailure(const std::string& time, std::uint8_t address,
                               const std::string& what, const ExchangeResult& result) const {
    reporter_.note(time + " fault: " + reporter_.errorText(Reporter::FailureText(what, result)));
    if (options_.csv) {
        // The row keeps the time and leaves every value empty; its last column says why.
        std::string row = time;
        if (several()) {
            row += "," + std::to_string(address);
        }
        // One comma for each register, then one more before the fault: two registers give
        // "TIME,,,FAULT", as many columns as the header.
        for (int k = 0; k < options_.poll.count; ++k) {
            row += ',';
        }
        row += ',';
        // Only the last attempt's fault is named, though a reading may have had several. The check
        // is needed because back() on an empty list is undefined; the column then stays empty.
        if (!result.faults.empty()) {
            row += FaultKey(result.faults.back().verdict());
        }
        reporter_.result(row, {});
    }
    Reporter::Json json = reporter_.base(false, address, time);
    reporter_.addFailure(json, what, result);
    publish(address, json);
    if (!options_.csv && reporter_.json()) {
        reporter_.result({}, json);
    }
}

void WatchCommand::showSummary() const {
    for (const Tally& tally : tallies_) {
        showSummary(tally);
    }
    if (mqttStats_) {
        showMqttSummary();
    }
}

void WatchCommand::showMqttSummary() const {
    // The broker's side as a whole, once: the connection is one for all sensors.
    const qv::mqtt::MqttStats& m = *mqttStats_;
    const qv::mqtt::ReadingCounts totals{m.delivered, m.dropped, m.pending};
    reporter_.note("mqtt: " + MqttCountsText(totals) + ", " +
                   CountOf(static_cast<long>(m.connectionsLost), "connection") + " lost");
    if (reporter_.json()) {
        // No address is given, since the line speaks for all sensors. It counts as good only when
        // no reading was dropped or left unsent.
        Reporter::Json line = reporter_.base(m.pending == 0 && m.dropped == 0, std::nullopt);
        line["summary"]["mqtt"] = {{"delivered", m.delivered},
                                   {"dropped", m.dropped},
                                   {"unsent", m.pending},
                                   {"connections_lost", m.connectionsLost}};
        reporter_.result({}, line);
    }
}

// Writes one sensor's totals as a note and, in JSON mode, also as an object on standard output.
// Kinds of fault that never occurred are skipped in both; with no faults the text has no
// parentheses and the JSON object is empty.
void WatchCommand::showSummary(const Tally& tally) const {
    long faultTotal = 0;
    std::string byKind;
    Reporter::Json kinds = Reporter::Json::object();
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        if (tally.faults[k] == 0) {
            continue;
        }
        faultTotal += tally.faults[k];
        // The first kind opens the parenthesis and later ones follow a comma, so counts of 2 and 1
        // read " (KIND 2, KIND 1)"; the closing one is added after the loop only if something was
        // opened.
        byKind += byKind.empty() ? " (" : ", ";
        byKind += std::string(FaultKindName(k)) + " " + std::to_string(tally.faults[k]);
        kinds[std::string(FaultKindKey(k))] = tally.faults[k];
    }
    if (!byKind.empty()) {
        byKind += ')';
    }
    // This sensor's readings at the broker.
    std::optional<qv::mqtt::ReadingCounts> mqtt;
    if (mqttStats_) {
        const auto found = mqttStats_->byAddress.find(tally.address);
        // An address the broker's statistics do not list is reported with zero counts and not left
        // out.
        mqtt = found != mqttStats_->byAddress.end() ? found->second : qv::mqtt::ReadingCounts{};
    }
    const std::string head =
        several() ? "summary for address " + std::to_string(tally.address) + ": " : "summary: ";
    std::string text = head + CountOf(tally.polls, "poll") + ", " + std::to_string(tally.replies) +
                       (tally.replies == 1 ? " reply, " : " replies, ") +
                       CountOf(faultTotal, "fault") + byKind + ", " +
                       CountOf(tally.failedReadings, "failed reading");
    // With a single sensor these counts would only repeat the total that showMqttSummary writes
    // next, so the text omits them; the JSON object has them either way.
    if (mqtt && several()) {
        text += "; mqtt: " + MqttCountsText(*mqtt);
    }
    // Standard error in every output mode: a service's journal, or a terminal while standard
    // output goes to a file, gets the summary whatever the format of the results.
    reporter_.note(text);
    if (reporter_.json()) {
        Reporter::Json line = reporter_.base(!lineLost_ && !tally.failed(), tally.address);
        Reporter::Json& summary = line["summary"];
        summary["polls"] = tally.polls;
        summary["replies"] = tally.replies;
        summary["failed_readings"] = tally.failedReadings;
        summary["faults"] = std::move(kinds);
        // port_ is null when the open was stopped before the line was had. The late replies are
        // those of the whole line, so each sensor's summary shows the same number.
        summary["network"] =
            NetworkTimingJson(port_ != nullptr ? port_->roundTrip() : nullptr, lateReplies_);
        if (mqtt) {
            summary["mqtt"] = {{"delivered", mqtt->delivered},
                               {"dropped", mqtt->dropped},
                               {"unsent", mqtt->pending}};
        }
        reporter_.result({}, line);
    }
}

} // namespace qv::cli
