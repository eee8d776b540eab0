#include "cli_options.h"

#include "backup_file.h"

#include "number_input.h"
#include "refusal_text.h"
#include "regular_file.h"
#include "usage_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace qv::cli {
namespace {

constexpr unsigned Bit(Command c) {
    return 1U << static_cast<unsigned>(c);
}
constexpr unsigned kEveryCommand = ~0U;

// The options: the names CLI11 knows them by (the long name is the one messages use), whether
// they take a value, and the commands they belong to. A new option is one more row.
struct OptionSpec {
    std::string_view names; // "-v,--verbose"
    std::string_view name;  // "--verbose"
    bool takesValue;
    unsigned commands; // one bit each
};

// scan probes every address itself and chooses its own retries.
constexpr unsigned kSensorCommands = kEveryCommand & ~Bit(Command::Scan);

constexpr std::array<OptionSpec, 25> kOptions{{
    {"--port", "--port", true, kEveryCommand},
    {"--baud", "--baud", true, kEveryCommand},
    {"--address", "--address", true, kSensorCommands},
    {"--timeout", "--timeout", true, kEveryCommand},
    {"--retries", "--retries", true, kSensorCommands},
    {"--json", "--json", false, kEveryCommand},
    {"-v,--verbose", "--verbose", false, kEveryCommand},
    {"--start", "--start", true, Bit(Command::Read) | Bit(Command::Watch)},
    {"--count", "--count", true, Bit(Command::Read) | Bit(Command::Watch)},
    {"--interval", "--interval", true, Bit(Command::Watch)},
    {"--csv", "--csv", false, Bit(Command::Watch)},
    {"--wind-scale", "--wind-scale", true, Bit(Command::Read) | Bit(Command::Watch)},
    {"--clean-stop", "--clean-stop", false, Bit(Command::Watch)},
    {"--from", "--from", true, Bit(Command::Scan)},
    {"--to", "--to", true, Bit(Command::Scan)},
    // watch --mqtt
    {"--mqtt", "--mqtt", true, Bit(Command::Watch)},
    {"--mqtt-password-file", "--mqtt-password-file", true, Bit(Command::Watch)},
    {"--mqtt-cafile", "--mqtt-cafile", true, Bit(Command::Watch)},
    {"--mqtt-cert", "--mqtt-cert", true, Bit(Command::Watch)},
    {"--mqtt-key", "--mqtt-key", true, Bit(Command::Watch)},
    {"--mqtt-queue", "--mqtt-queue", true, Bit(Command::Watch)},
    {"--mqtt-insecure", "--mqtt-insecure", false, Bit(Command::Watch)},
    // Its prefix only as --ha-discovery=PREFIX: a word after it may be the command.
    {"--ha-discovery", "--ha-discovery", false, Bit(Command::Watch)},
    // backup
    {"--out", "--out", true, Bit(Command::Backup)},
    // restore
    {"--with-baud", "--with-baud", false, Bit(Command::Restore)},
}};

// The MQTT options, which mean nothing without --mqtt.
constexpr std::array<std::string_view, 7> kMqttDependents{
    "--mqtt-password-file", "--mqtt-cafile",   "--mqtt-cert",   "--mqtt-key",
    "--mqtt-queue",         "--mqtt-insecure", "--ha-discovery"};

// A flag whose value, if any, is given only as --name=VALUE.
constexpr std::string_view kDiscoveryOption = "--ha-discovery";

struct CommandSpec {
    std::string_view name;
    Command command;
    std::size_t operands;
    std::string_view operandNames; // for the usage message
};

constexpr std::array<CommandSpec, 9> kCommands{{
    {"read", Command::Read, 0, ""},
    {"watch", Command::Watch, 0, ""},
    {"info", Command::Info, 0, ""},
    {"get-address", Command::GetAddress, 0, ""},
    {"set-address", Command::SetAddress, 1, "NEW"},
    {"write-param", Command::WriteParam, 2, "INDEX VALUE"},
    {"scan", Command::Scan, 0, ""},
    {"backup", Command::Backup, 0, ""},
    {"restore", Command::Restore, 1, "FILE"},
}};

constexpr std::array<int, 4> kBaudRates{2400, 4800, 9600, 19200};
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 25;
constexpr std::int64_t kMaxTimeoutMs = 60000;
constexpr std::int64_t kMaxRetries = 100;
constexpr std::uint8_t kBroadcastAddress = 0;
// The addresses a MODBUS slave may have; 250, where any QV2716E answers, would make every sensor
// on the line answer at once.
constexpr std::int64_t kFirstSlaveAddress = 1;
constexpr std::int64_t kLastSlaveAddress = 247;
// A wind scale beyond these is a typing error rather than a sensor's unit.
constexpr double kLeastWindScale = 0.000001;
constexpr double kMostWindScale = 1000.0;

// What the words of the command line say, before any value is checked: CLI11 splits them into
// options (with their last value) and operands; the checks of the values are the tool's own.
class Words {
public:
    explicit Words(std::span<const std::string_view> args);

    bool has(std::string_view name) const { return find(name).given; }
    std::optional<std::string_view> value(std::string_view name) const {
        const Given& g = find(name);
        return g.given ? std::optional<std::string_view>(g.value) : std::nullopt;
    }
    const std::vector<std::string>& operands() const { return operands_; }
    // The PREFIX of the last --ha-discovery=PREFIX; empty when it had none.
    const std::optional<std::string>& discoveryPrefix() const { return discoveryPrefix_; }
    // The options given that do not belong to the command, first in table order.
    std::optional<std::string_view> foreignOption(Command command) const;

private:
    struct Given {
        bool given = false;
        std::string value;
    };
    const Given& find(std::string_view name) const;
    [[noreturn]] static void Refuse(const CLI::ParseError& error);

    std::map<std::string_view, Given> options_;
    std::vector<std::string> operands_;
    std::optional<std::string> discoveryPrefix_;
};

Words::Words(std::span<const std::string_view> args) {
    CLI::App app("", "qv2716e-cli");
    // The manual page is ours, and so are the messages for words it does not know.
    app.set_help_flag();
    app.allow_extras();
    // An option given twice takes its last value, as in most programs.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::map<std::string_view, CLI::Option*> added;
    for (const OptionSpec& spec : kOptions) {
        Given& g = options_[spec.name];
        added[spec.name] = spec.takesValue
                               ? app.add_option(std::string(spec.names), g.value)
                               : app.add_flag(std::string(spec.names))->disable_flag_override();
    }
    app.add_option("operands", operands_);

    // "--count=" with nothing after the sign would make CLI11 take the next word as the value.
    for (const std::string_view word : args) {
        if (word == "--") {
            break;
        }
        for (const OptionSpec& spec : kOptions) {
            if (spec.takesValue && word.size() == spec.name.size() + 1 &&
                word.starts_with(spec.name) && word.back() == '=') {
                throw UsageError(std::string(spec.name) + " needs a value");
            }
        }
    }
    // CLI11 reads its arguments from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    const std::string discoveryWithValue = std::string(kDiscoveryOption) + "=";
    for (auto word = reversed.rbegin(); word != reversed.rend() && *word != "--"; ++word) {
        if (word->starts_with(discoveryWithValue)) {
            discoveryPrefix_ = word->substr(discoveryWithValue.size());
            *word = std::string(kDiscoveryOption);
        } else if (*word == kDiscoveryOption) {
            discoveryPrefix_.reset();
        }
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        Refuse(error);
    }
    for (const std::string& word : app.remaining()) {
        // CLI11 keeps the "--" that ended the options among the words it did not take.
        if (word == "--") {
            continue;
        }
        const std::size_t equals = word.find('=');
        std::string why = "unknown option '" + word.substr(0, equals) + "'";
        if (word.size() > 2 && word[0] == '-' && word[1] == '.') {
            why += " (write a negative number as -0.5, or after --)";
        }
        throw UsageError(why);
    }
    for (auto& [name, option] : added) {
        options_[name].given = option->count() > 0;
    }
}

void Words::Refuse(const CLI::ParseError& error) {
    // CLI11 begins its message with the option's name: "--count: 1 required TEXT missing",
    // "json was given a disallowed flag override".
    const std::string message = error.what();
    for (const OptionSpec& spec : kOptions) {
        const std::string name(spec.name);
        if (message.starts_with(name + ":")) {
            throw UsageError(name + " needs a value");
        }
        if (message.starts_with(name.substr(2) + " was given") ||
            message.starts_with(name + " was given")) {
            throw UsageError(name + " takes no value");
        }
    }
    throw UsageError(message);
}

const Words::Given& Words::find(std::string_view name) const {
    return options_.at(name);
}

std::optional<std::string_view> Words::foreignOption(Command command) const {
    for (const OptionSpec& spec : kOptions) {
        if (has(spec.name) && (spec.commands & Bit(command)) == 0) {
            return spec.name;
        }
    }
    return std::nullopt;
}

const CommandSpec& FindCommand(std::string_view name) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.name == name) {
            return spec;
        }
    }
    throw UsageError("unknown command '" + std::string(name) + "'");
}

// A whole count from the text, rounded down as every box of the window is, within [lo, hi].
std::int64_t WholeNumber(std::string_view name, std::string_view text, std::int64_t lo,
                         std::int64_t hi, std::string_view meaning) {
    const Parsed<double> n = ParseNumber(text);
    const std::optional<std::int64_t> v =
        n.ok() ? ToInteger(n.value, Rounding::Down, lo, hi) : std::nullopt;
    if (!v) {
        throw UsageError(std::string(name) + " must be " + std::string(meaning) + " (got '" +
                         std::string(text) + "')");
    }
    return *v;
}

int BaudRate(std::string_view text) {
    for (const int rate : kBaudRates) {
        if (text == std::to_string(rate)) {
            return rate;
        }
    }
    throw UsageError("--baud must be 2400, 4800, 9600 or 19200 (got '" + std::string(text) + "')");
}

// "all", or rates separated by commas: each once, in the order given.
std::vector<int> BaudRates(std::string_view text) {
    if (text == "all") {
        return {kBaudRates.begin(), kBaudRates.end()};
    }
    std::vector<int> rates;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view item = text.substr(from, comma - from);
        int rate = 0;
        try {
            rate = BaudRate(item);
        } catch (const UsageError&) {
            throw UsageError("--baud must be all, or 2400, 4800, 9600 or 19200 separated by "
                             "commas (got '" +
                             std::string(text) + "')");
        }
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            rates.push_back(rate);
        }
        if (comma == std::string_view::npos) {
            return rates;
        }
        from = comma + 1;
    }
}

void ReadScanOptions(const Words& words, CliOptions& o) {
    constexpr std::string_view kMeaning = "a bus address from 1 to 247";
    if (const auto from = words.value("--from")) {
        o.scanFrom = static_cast<std::uint8_t>(
            WholeNumber("--from", *from, kFirstSlaveAddress, kLastSlaveAddress, kMeaning));
    }
    if (const auto to = words.value("--to")) {
        o.scanTo = static_cast<std::uint8_t>(
            WholeNumber("--to", *to, kFirstSlaveAddress, kLastSlaveAddress, kMeaning));
    }
    if (o.scanTo < o.scanFrom) {
        throw UsageError("--to (" + std::to_string(o.scanTo) + ") must not be below --from (" +
                         std::to_string(o.scanFrom) + ")");
    }
}

// Where a refused value came from: the window's box, and the command line's name and text.
struct Source {
    std::string_view field;
    std::string_view name;
    std::string_view text;
};

template <typename T> T Take(Checked<T> checked, std::initializer_list<Source> sources) {
    if (Accepted(checked)) {
        return std::get<T>(checked);
    }
    const Refusal& refusal = std::get<Refusal>(checked);
    for (const Source& s : sources) {
        if (refusal.field() == s.field) {
            throw UsageError(ExplainRefusal(refusal, s.name, s.text));
        }
    }
    throw UsageError(ExplainRefusal(refusal, refusal.field(), ""));
}

WindScale ReadWindScale(const Words& words) {
    const std::optional<std::string_view> text = words.value("--wind-scale");
    if (!text) {
        return {};
    }
    const Parsed<double> k = ParseNumber(*text);
    if (!k.ok() || !(k.value >= kLeastWindScale && k.value <= kMostWindScale)) {
        throw UsageError("--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for "
                         "a sensor that reports tenths of m/s (got '" +
                         std::string(*text) + "')");
    }
    return WindScale::Of(k.value);
}

void ReadPollOptions(const Words& words, CliOptions& o) {
    const std::string_view start = words.value("--start").value_or("0");
    const std::string_view count = words.value("--count").value_or("1");
    const PollTexts texts{o.addressText, "3", start, count};
    o.poll = Take(CheckPollInput(texts), {{"txtStationID", "--address", o.addressText},
                                          {"txtFunID", "the function code", "3"},
                                          {"txtStartID", "--start", start},
                                          {"txtDataLength", "--count", count}});
}

void ReadMqttOptions(const Words& words, CliOptions& o) {
    o.mqtt = words.has("--mqtt");
    if (!o.mqtt) {
        for (const std::string_view name : kMqttDependents) {
            if (words.has(name)) {
                throw UsageError(std::string(name) + " needs --mqtt URL");
            }
        }
        return;
    }
    qv::mqtt::MqttOptions& m = o.mqttOptions;
    m.url = std::string(*words.value("--mqtt"));
    m.passwordFile = std::string(words.value("--mqtt-password-file").value_or(""));
    m.caFile = std::string(words.value("--mqtt-cafile").value_or(""));
    m.certFile = std::string(words.value("--mqtt-cert").value_or(""));
    m.keyFile = std::string(words.value("--mqtt-key").value_or(""));
    if (const auto queue = words.value("--mqtt-queue")) {
        m.queueLimit = static_cast<std::size_t>(WholeNumber(
            "--mqtt-queue", *queue, 1, static_cast<std::int64_t>(qv::mqtt::kMaxQueueLimit),
            "a number of readings from 1 to " + std::to_string(qv::mqtt::kMaxQueueLimit)));
    }
    m.insecure = words.has("--mqtt-insecure");
    if (words.has("--ha-discovery")) {
        m.discoveryPrefix = words.discoveryPrefix().value_or(qv::mqtt::kDefaultDiscoveryPrefix);
    }
}

// restore FILE: the whole file is checked before the port is opened, so that a file that is
// damaged or for another device writes nothing. Only a regular file is read: a FIFO without a
// writer would hold the command before it said anything, a device would never end.
void ReadBackupFile(CliOptions& o) {
    // A backup is a few hundred bytes; anything much larger is not one.
    constexpr std::size_t kMaxBackupSize = 64 * 1024;
    files::FileRead file = files::ReadRegular(o.backupPath, kMaxBackupSize);
    if (file.opened.outcome != files::Opened::Outcome::Open) {
        throw UsageError(file.opened.outcome == files::Opened::Outcome::NotRegular
                             ? files::Describe(o.backupPath, file.opened) + ": nothing written"
                             : "cannot read " + files::Describe(o.backupPath, file.opened));
    }
    const std::string& content = file.content;
    BackupLoad load = file.tooLarge ? BackupLoad{{}, {}, "it is too large for a backup"}
                                    : LoadBackup(content, o.addressText);
    if (!load.ok()) {
        throw UsageError(o.backupPath + " is refused, nothing written: " + load.problem);
    }
    o.restoreWrites = std::move(load.writes);
    o.restoreTexts = std::move(load.texts);
}

void ReadCommandOperands(const Words& words, const CommandSpec& spec, CliOptions& o) {
    const std::span<const std::string> operands = std::span(words.operands()).subspan(1);
    if (operands.size() != spec.operands) {
        std::string why = std::string(spec.name);
        why +=
            spec.operands == 0 ? " takes no operands" : " wants " + std::string(spec.operandNames);
        throw UsageError(why);
    }
    switch (spec.command) {
    case Command::Read:
        ReadPollOptions(words, o);
        o.windScale = ReadWindScale(words);
        break;
    case Command::Watch: {
        ReadPollOptions(words, o);
        o.windScale = ReadWindScale(words);
        o.cleanStop = words.has("--clean-stop");
        if (o.watchAddresses.size() <= 1) {
            o.watchAddresses = {o.poll.station};
        }
        const std::string_view interval = words.value("--interval").value_or("1000");
        o.interval = std::chrono::milliseconds(
            Take(CheckPeriod(interval), {{"txtTimerSet", "--interval", interval}}));
        o.csv = words.has("--csv");
        if (o.csv && o.json) {
            throw UsageError("--csv and --json cannot be used together");
        }
        ReadMqttOptions(words, o);
        break;
    }
    case Command::Info:
        o.infoAddress = Take(CheckDeviceInfoAddress(o.addressText),
                             {{"txtStationID", "--address", o.addressText}});
        break;
    case Command::GetAddress:
        break;
    case Command::Backup:
        ReadPollOptions(words, o);
        o.backupPath = std::string(words.value("--out").value_or(""));
        if (o.backupPath.empty()) {
            throw UsageError("backup needs --out FILE");
        }
        break;
    case Command::Restore:
        o.backupPath = operands[0];
        o.withBaud = words.has("--with-baud");
        ReadBackupFile(o);
        break;
    case Command::SetAddress:
        o.newAddress = Take(
            CheckAddressChange(o.addressText, operands[0]),
            {{"txtSetID(0)", "--address", o.addressText}, {"txtSetID(1)", "NEW", operands[0]}});
        // Every sensor takes a request to address 0 and none answers it: a sensor moved there
        // could never be reached, nor the change confirmed.
        if (o.newAddress == kBroadcastAddress) {
            throw UsageError("NEW must not come to 0, the broadcast address, at which no sensor "
                             "answers (got '" +
                             operands[0] + "')");
        }
        break;
    case Command::WriteParam: {
        const std::string_view indexText = operands[0];
        const Parsed<double> index = ParseNumber(indexText);
        const std::optional<std::int64_t> i =
            index.ok() ? ToInteger(index.value, Rounding::Down, 0, 5) : std::nullopt;
        if (!i || static_cast<double>(*i) != index.value) {
            throw UsageError("INDEX must be a whole number from 0 to 5 (got '" +
                             std::string(indexText) + "')");
        }
        o.valueText = operands[1];
        const std::string field = "txtValue(" + std::to_string(*i) + ")";
        o.parameter =
            Take(CheckParameterWrite(static_cast<int>(*i), o.valueText, o.addressText),
                 {{field, "VALUE", o.valueText}, {"txtSetID(0)", "--address", o.addressText}});
        break;
    }
    case Command::Scan:
        ReadScanOptions(words, o);
        break;
    }
}

// watch --address 2,3,7: every address checked as the poll checks its station box, none twice.
std::vector<std::uint8_t> WatchAddresses(std::string_view text) {
    std::vector<std::uint8_t> addresses;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string part(
            text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        const std::uint8_t a =
            Take(CheckPollInput({part, "3", "0", "1"}), {{"txtStationID", "--address", part}})
                .station;
        if (std::find(addresses.begin(), addresses.end(), a) != addresses.end()) {
            throw UsageError("--address names " + std::to_string(a) + " twice (got '" +
                             std::string(text) + "')");
        }
        addresses.push_back(a);
        if (comma == std::string_view::npos) {
            return addresses;
        }
        from = comma + 1;
    }
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

PortChoice ChoosePort(std::string_view port) {
    const bool comName = port.size() > 3 && Upper(port[0]) == 'C' && Upper(port[1]) == 'O' &&
                         Upper(port[2]) == 'M' && IsDigits(port.substr(3));
    if (!comName) {
        return {std::string(port), {}};
    }
    const std::string_view digits = port.substr(3);
    // Beyond three digits the number is out of range anyway, and stoi must not overflow.
    const int n = digits.size() <= 3 ? std::stoi(std::string(digits)) : kLastComPort + 1;
    if (n < kFirstComPort || n > kLastComPort) {
        throw UsageError("--port must be COM1 to COM25 or a device path (got '" +
                         std::string(port) + "')");
    }
    return {"/dev/ttyS" + std::to_string(n - 1), "COM" + std::to_string(n)};
}

std::string_view CommandName(Command command) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.command == command) {
            return spec.name;
        }
    }
    return "";
}

std::string PortLabel(const CliOptions& options) {
    return options.portName.empty() ? options.port : options.portName + " (" + options.port + ")";
}

CliOptions ParseCommandLine(std::span<const std::string_view> args) {
    CliOptions o;
    // --help and --version win over anything else on the line, as in GNU programs.
    for (const std::string_view word : args) {
        if (word == "--") {
            break;
        }
        if (word == "--help" || word == "-h") {
            o.help = true;
            return o;
        }
        if (word == "--version") {
            o.version = true;
            return o;
        }
    }
    const Words words(args);
    if (words.operands().empty()) {
        throw UsageError("no command given");
    }
    const CommandSpec& command = FindCommand(words.operands().front());
    o.command = command.command;
    if (const auto foreign = words.foreignOption(command.command)) {
        throw UsageError(std::string(*foreign) + " is not an option of " +
                         std::string(command.name));
    }

    o.json = words.has("--json");
    o.verbose = words.has("--verbose");
    if (const auto port = words.value("--port")) {
        if (port->empty()) {
            throw UsageError("--port must name a device");
        }
        PortChoice choice = ChoosePort(*port);
        o.port = std::move(choice.device);
        o.portName = std::move(choice.comName);
    }
    if (const auto baud = words.value("--baud")) {
        if (command.command == Command::Scan) {
            o.scanRates = BaudRates(*baud);
            o.baud = o.scanRates.front();
        } else {
            o.baud = BaudRate(*baud);
        }
    }
    if (const auto timeout = words.value("--timeout")) {
        o.timeout = std::chrono::milliseconds(WholeNumber(
            "--timeout", *timeout, 1, kMaxTimeoutMs, "a number of milliseconds from 1 to 60000"));
        o.timeoutGiven = true;
    }
    if (const auto retries = words.value("--retries")) {
        o.retries = static_cast<int>(
            WholeNumber("--retries", *retries, 0, kMaxRetries, "a number from 0 to 100"));
    }
    // Every command names the sensor by --address, so it is checked as the poll checks its
    // station box; the commands whose request takes the address otherwise check it again.
    o.addressText = std::string(words.value("--address").value_or("2"));
    if (o.command == Command::Watch && o.addressText.find(',') != std::string::npos) {
        // Several sensors: the first stands for them where one address is needed (the poll's
        // own checks); the watch polls each in turn.
        o.watchAddresses = WatchAddresses(o.addressText);
        o.addressText = std::to_string(o.watchAddresses.front());
    }
    o.address = Take(CheckPollInput({o.addressText, "3", "0", "1"}),
                     {{"txtStationID", "--address", o.addressText}})
                    .station;
    ReadCommandOperands(words, command, o);
    return o;
}

} // namespace qv::cli
