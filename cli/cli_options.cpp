#include "cli_options.h"

#include "backup_file.h"
#include "endpoint.h"
#include "help_text.h"

#include "number_input.h"
#include "refusal_text.h"
#include "regular_file.h"
#include "sensor_facts.h"
#include "usage_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qv::cli {
namespace {

// scan's word for every rate the sensor speaks.
constexpr std::string_view kAllRates = "all";
constexpr std::int64_t kMaxTimeoutMs = 60000;
constexpr std::int64_t kMaxRetries = 100;
constexpr std::uint8_t kBroadcastAddress = 0;

// "2400, 4800, 9600 or 19200"
std::string RateMeaning() {
    return SensorRatesText(" or ");
}

std::string RateListMeaning() {
    return "all, or " + RateMeaning() + " separated by commas";
}

// "1 to 247": the addresses a sensor takes and a scan covers; 250, where any QV2716E answers,
// would make every sensor on the line answer at once.
std::string BusAddresses() {
    return std::to_string(kFirstBusAddress) + " to " + std::to_string(kLastBusAddress);
}
// A wind scale beyond these is a typing error rather than a sensor's unit.
constexpr double kLeastWindScale = 0.000001;
constexpr double kMostWindScale = 1000.0;

// The options as CLI11 reads them. The values only the command line has (rates, counts of its
// own, list syntax) are checked by CLI11's validators on the way in; the values the window takes
// too stay as typed and go through the window's (the core's) checks once the whole line is read.
// An option given twice takes its last value; one not given is empty (std::nullopt) or its
// default.
struct GlobalTexts {
    std::optional<std::string> port;
    // --baud and --address are lists, their items split at commas by CLI11 (see LastList).
    std::vector<std::string> baud;
    std::vector<std::string> address;
    // The last --baud and --address as typed: CLI11 drops the empty items of a list ("9600," is
    // read as 9600), so a list is compared with its text to refuse them.
    std::optional<std::string> baudTyped;
    std::optional<std::string> addressTyped;
    std::optional<std::int64_t> timeout;
    std::optional<std::int64_t> retries;
    bool json = false;
    bool verbose = false;
    bool listPorts = false;
};

// read and watch: the poll.
struct PollTexts {
    std::string start = "0";
    std::string count = "1";
    std::optional<double> windScale;
};

struct WatchTexts {
    PollTexts poll;
    std::string interval = "1000";
    bool csv = false;
    bool cleanStop = false;
    std::optional<std::string> mqtt;
    std::optional<std::string> passwordFile;
    std::optional<std::string> caFile;
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    std::optional<std::int64_t> queue;
    bool insecure = false;
    std::optional<std::string> discoveryPrefix;
};

struct ScanTexts {
    std::int64_t from = kFirstBusAddress;
    std::int64_t to = kLastBusAddress;
};

struct BackupTexts {
    std::string out;
};

struct RestoreTexts {
    std::string file;
    bool withBaud = false;
};

struct SetAddressTexts {
    std::string newAddress;
};

struct WriteParamTexts {
    std::int64_t index = 0;
    std::string value;
};

// The tool's words for a refused value: "must be MEANING (got 'TEXT')", the text as typed.
std::string MustBe(std::string_view meaning, std::string_view text) {
    return "must be " + std::string(meaning) + " (got '" + std::string(text) + "')";
}

// A CLI11 check of an option's one value that refuses in the tool's words; CLI11 puts the
// option's name before them (see CommandLine::explain). Only the value that counts is checked:
// of an option given twice, CLI11 numbers the last value 0 and those it replaces below 0.
CLI::Validator Worded(CLI::Validator check, std::string meaning) {
    return CLI::Validator(
               [check = std::move(check), meaning = std::move(meaning)](std::string& text) {
                   const std::string typed = text;
                   return check(text).empty() ? std::string() : MustBe(meaning, typed);
               },
               "")
        .application_index(0);
}

enum class Fraction { RoundedDown, Refused };

// A count read as every box of the window reads one (the core's number form: "1e3", " 5",
// "100.5"), rounded down, or with Fraction::Refused only a whole number: the text becomes that
// whole number, for CLI::Range to check and CLI11 to convert.
CLI::Validator AsWholeNumber(Fraction fraction) {
    return CLI::Validator(
        [fraction](std::string& text) -> std::string {
            // Far beyond every range of the command line, and still exact in a double.
            constexpr std::int64_t kWidest = std::int64_t{1} << 53;
            const Parsed<double> n = ParseNumber(text);
            const std::optional<std::int64_t> whole =
                n.ok() ? ToInteger(n.value, Rounding::Down, -kWidest, kWidest) : std::nullopt;
            if (!whole ||
                (fraction == Fraction::Refused && static_cast<double>(*whole) != n.value)) {
                return "not a whole number";
            }
            text = std::to_string(*whole);
            return {};
        },
        "");
}

// A number in the core's number form (no "nan", no hexadecimal): the text becomes its exact
// value, written in hexadecimal, for CLI::Range to check and CLI11 to convert without rounding.
CLI::Validator AsNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const Parsed<double> n = ParseNumber(text);
            std::array<char, 64> exact{};
            const int length =
                n.ok() ? std::snprintf(exact.data(), exact.size(), "%a", n.value) : -1;
            if (length <= 0 || static_cast<std::size_t>(length) >= exact.size()) {
                return "not a number";
            }
            text.assign(exact.data(), static_cast<std::size_t>(length));
            return {};
        },
        "");
}

// A whole count within [lo, hi], as every box of the window rounds it (down).
CLI::Validator WholeNumberIn(std::int64_t lo, std::int64_t hi, std::string meaning,
                             Fraction fraction = Fraction::RoundedDown) {
    return Worded(AsWholeNumber(fraction) & CLI::Range(lo, hi), std::move(meaning));
}

// The items of the last of a list option given more than once: CLI11 marks where each further
// one begins with an empty item (inject_separator), so they are the items after the last empty
// one.
std::vector<std::string> LastList(const std::vector<std::string>& items) {
    const auto mark = std::find(items.rbegin(), items.rend(), std::string());
    return {mark.base(), items.end()};
}

// The list as typed, for messages: its text where the line had it.
std::string ListText(const std::vector<std::string>& items,
                     const std::optional<std::string>& typed) {
    if (typed) {
        return *typed;
    }
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

// A list none of whose items CLI11 dropped: it is its text, and not empty.
bool IsWholeList(const std::vector<std::string>& items, const std::optional<std::string>& typed) {
    return !items.empty() && ListText(items, std::nullopt) == ListText(items, typed);
}

// The rates a --baud names, its items checked by CLI11 (IsMember): all, or each rate once, in
// the order given.
std::vector<int> Rates(const std::vector<std::string>& names) {
    if (names == std::vector<std::string>{std::string(kAllRates)}) {
        return {kSensorRates.begin(), kSensorRates.end()};
    }
    std::vector<int> rates;
    for (const std::string& name : names) {
        for (const int rate : kSensorRates) {
            if (name == std::to_string(rate) &&
                std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                rates.push_back(rate);
            }
        }
    }
    return rates;
}

// Where a refused value came from: the input the core names, and the command line's name and
// text for it.
struct Source {
    Input input;
    std::string_view name;
    std::string_view text;
};

template <typename T> T Take(Checked<T> checked, std::initializer_list<Source> sources) {
    if (Accepted(checked)) {
        return std::get<T>(checked);
    }
    const Refusal& refusal = std::get<Refusal>(checked);
    for (const Source& s : sources) {
        if (refusal.input == s.input) {
            throw UsageError(ExplainRefusal(refusal, s.name, s.text));
        }
    }
    // Each caller names every input its check reads, so this is not met; were it, the message
    // would still say what was wrong.
    throw UsageError(ExplainRefusal(refusal, "a value", ""));
}

void ReadPoll(const PollTexts& texts, CliOptions& o) {
    const qv::PollTexts poll{o.addressText, "3", texts.start, texts.count};
    o.poll = Take(CheckPollInput(poll), {{Input::Station, "--address", o.addressText},
                                         {Input::Function, "the function code", "3"},
                                         {Input::Start, "--start", texts.start},
                                         {Input::Length, "--count", texts.count}});
    o.windScale = texts.windScale ? WindScale::Of(*texts.windScale) : WindScale{};
}

void ReadMqtt(const WatchTexts& texts, CliOptions& o) {
    o.mqtt = texts.mqtt.has_value();
    if (!o.mqtt) {
        return;
    }
    qv::mqtt::MqttOptions& m = o.mqttOptions;
    m.url = *texts.mqtt;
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
}

void ReadWatch(const WatchTexts& texts, CliOptions& o) {
    ReadPoll(texts.poll, o);
    o.cleanStop = texts.cleanStop;
    if (o.watchAddresses.size() <= 1) {
        o.watchAddresses = {o.poll.station};
    }
    o.interval = std::chrono::milliseconds(
        Take(CheckPeriod(texts.interval), {{Input::Period, "--interval", texts.interval}}));
    o.csv = texts.csv;
    ReadMqtt(texts, o);
}

void ReadScan(const ScanTexts& texts, CliOptions& o) {
    o.scanFrom = static_cast<std::uint8_t>(texts.from);
    o.scanTo = static_cast<std::uint8_t>(texts.to);
    if (o.scanTo < o.scanFrom) {
        throw UsageError("--to (" + std::to_string(o.scanTo) + ") must not be below --from (" +
                         std::to_string(o.scanFrom) + ")");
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

void ReadSetAddress(const SetAddressTexts& texts, CliOptions& o) {
    o.newAddress = Take(CheckAddressChange(o.addressText, texts.newAddress),
                        {{Input::PresentAddress, "--address", o.addressText},
                         {Input::NewAddress, "NEW", texts.newAddress}});
    // Every sensor takes a request to address 0 and none answers it: a sensor moved there
    // could never be reached, nor the change confirmed.
    if (o.newAddress == kBroadcastAddress) {
        throw UsageError("NEW must not be 0 or round down to it: 0 is the broadcast address, at "
                         "which no sensor answers (got '" +
                         texts.newAddress + "')");
    }
    // The sensor refuses the addresses MODBUS reserves: asked for one, it would answer with an
    // exception after the request went out to every sensor on the bus.
    if (!IsBusAddress(o.newAddress)) {
        throw UsageError("NEW must be a bus address from " + BusAddresses() +
                         ", as the sensor takes (got '" + texts.newAddress + "')");
    }
}

void ReadWriteParam(const WriteParamTexts& texts, CliOptions& o) {
    o.valueText = texts.value;
    o.parameter =
        Take(CheckParameterWrite(static_cast<int>(texts.index), o.valueText, o.addressText),
             {{Input::Value, "VALUE", o.valueText},
              {Input::PresentAddress, "--address", o.addressText}});
}

// watch --address 2,3,7: every address checked as the poll checks its station box, none twice.
std::vector<std::uint8_t> WatchAddresses(const std::vector<std::string>& items,
                                         const std::string& text) {
    std::vector<std::uint8_t> addresses;
    for (const std::string& item : items) {
        const std::uint8_t a =
            Take(CheckPollInput({item, "3", "0", "1"}), {{Input::Station, "--address", item}})
                .station;
        if (std::find(addresses.begin(), addresses.end(), a) != addresses.end()) {
            throw UsageError("--address names " + std::to_string(a) + " twice (got '" + text +
                             "')");
        }
        addresses.push_back(a);
    }
    return addresses;
}

void ReadGlobals(const GlobalTexts& texts, const PortsLookup& machinePorts, CliOptions& o) {
    o.json = texts.json;
    o.verbose = texts.verbose;
    if (texts.port && texts.port->empty()) {
        throw UsageError("--port must name a device");
    }
    // The machine's ports are looked at only where a COM number or no --port asks for them.
    std::optional<ComPorts> ports;
    const auto numbering = [&]() -> const ComPorts& {
        if (!ports) {
            ports = machinePorts();
        }
        return *ports;
    };
    PortChoice choice = texts.port ? ChoosePort(*texts.port, numbering) : DefaultPort(numbering());
    o.port = std::move(choice.device);
    o.portName = std::move(choice.comName);
    if (!texts.baud.empty()) {
        const std::vector<std::string> rates = LastList(texts.baud);
        const std::string text = ListText(rates, texts.baudTyped);
        // Every item is a rate or all (CLI11's IsMember); all stands alone, and only scan takes
        // more than one rate.
        const bool all = std::find(rates.begin(), rates.end(), kAllRates) != rates.end();
        if (o.command == Command::Scan) {
            if (!IsWholeList(rates, texts.baudTyped) || (all && rates.size() > 1)) {
                throw UsageError("--baud " + MustBe(RateListMeaning(), text));
            }
            o.scanRates = Rates(rates);
            o.baud = o.scanRates.front();
        } else {
            if (!IsWholeList(rates, texts.baudTyped) || all || rates.size() != 1) {
                throw UsageError("--baud " + MustBe(RateMeaning(), text));
            }
            o.baud = Rates(rates).front();
        }
    }
    if (texts.timeout) {
        o.timeout = std::chrono::milliseconds(*texts.timeout);
        o.timeoutGiven = true;
    }
    if (texts.retries) {
        o.retries = static_cast<int>(*texts.retries);
    }
    // Every command names the sensor by --address, so it is checked as the poll checks its
    // station box; the commands whose request takes the address otherwise check it again.
    if (!texts.address.empty()) {
        const std::vector<std::string> addresses = LastList(texts.address);
        o.addressText = ListText(addresses, texts.addressTyped);
        if (o.command == Command::Watch && o.addressText.find(',') != std::string::npos) {
            if (!IsWholeList(addresses, texts.addressTyped)) {
                // An empty item, in the words of the poll's check of an empty station box.
                Take(CheckPollInput({"", "3", "0", "1"}), {{Input::Station, "--address", ""}});
            }
            // Several sensors: the first stands for them where one address is needed (the
            // poll's own checks); the watch polls each in turn.
            o.watchAddresses = WatchAddresses(addresses, o.addressText);
            o.addressText = std::to_string(o.watchAddresses.front());
        }
    }
    o.address = Take(CheckPollInput({o.addressText, "3", "0", "1"}),
                     {{Input::Station, "--address", o.addressText}})
                    .station;
}

// The value of the last `name` on the line ("--name value" or "--name=value"), as typed.
std::optional<std::string> LastValue(std::span<const std::string_view> args,
                                     std::string_view name) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        const std::string_view word = args[i];
        if (word == name && i + 1 < args.size()) {
            value = std::string(args[++i]);
        } else if (word.size() > name.size() && word.starts_with(name) &&
                   word[name.size()] == '=') {
            value = std::string(word.substr(name.size() + 1));
        }
    }
    return value;
}

// The name an option is known by on the line: "--count" of "--count=5".
std::string OptionWord(const std::string& word) {
    return word.substr(0, word.find('='));
}

// A word that CLI11 takes for an option: "-v", "--frob", "-.5", but not a negative number.
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// A command's operands, in order: NEW, INDEX VALUE, FILE.
std::vector<const CLI::Option*> Operands(const CLI::App& command) {
    return command.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// The command line as CLI11 holds it: one subcommand per command, each with its own options,
// the options of every command on the program itself (before the command, or after it, where
// CLI11 falls through to them). Reading a line gives the texts; ParseError is said in the
// tool's words from the error's type and what the parser holds.
class CommandLine {
public:
    CommandLine();

    // The command chosen, its texts filled; throws what CLI11 throws.
    // Nothing when --list-ports asks only for the ports.
    std::optional<Command> parse(std::span<const std::string_view> args);
    CliOptions read(Command command, const PortsLookup& machinePorts) const;
    // --help: the manual, or the help of the command it follows.
    std::string help() const;
    // A refused line in the tool's words.
    std::string explain(const CLI::ParseError& error) const;
    // -h or --help was on the line, before the command or after it.
    bool helpAsked() const;

private:
    CLI::App* addCommand(Command command, std::string description);
    CLI::Validator rateName() const;
    void addPollOptions(CLI::App& command, PollTexts& texts);
    CLI::App* chosen() const;
    std::vector<std::string> leftOvers() const;
    std::string explainLeftOver(const std::string& word) const;
    std::string explainMissing() const;
    std::string explainPair(bool excludes) const;
    const CLI::App* commandOwning(const std::string& name) const;

    CLI::App app_{"read and set up a QV2716E wind-speed sensor from the command line",
                  "qv2716e-cli"};
    std::vector<std::pair<Command, CLI::App*>> commands_;
    // The program's options that a command refuses: scan probes every address itself and
    // chooses its own retries.
    std::vector<std::pair<CLI::App*, CLI::Option*>> refused_;

    GlobalTexts global_;
    PollTexts read_;
    WatchTexts watch_;
    ScanTexts scan_;
    BackupTexts backup_;
    RestoreTexts restore_;
    SetAddressTexts setAddress_;
    WriteParamTexts writeParam_;
};

CommandLine::CommandLine() {
    app_.set_version_flag("--version", "qv2716e-cli " QV_VERSION,
                          "Print the program's name and version");
    app_.set_help_flag("-h,--help", "Show the manual, or after a command its own options");
    // One command at most; a line without one is refused once the words are placed (see
    // parse).
    app_.require_subcommand(0, 1);
    // The words left over are said after the parse (see leftOvers).
    app_.allow_extras();
    // An option given twice takes its last value, as in most programs; the commands take this
    // from the program.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // The program's options are described in the manual (HelpText), which --help prints.
    app_.add_option("--port", global_.port)->type_name("DEVICE");
    // A rate, or for scan a list of them or all: what the command takes is decided after the
    // parse (ReadGlobals).
    CLI::Option* baud =
        app_.add_option("--baud", global_.baud)->type_name("RATE")->check(rateName());
    CLI::Option* address = app_.add_option("--address", global_.address)->type_name("N");
    for (CLI::Option* list : {baud, address}) {
        // One word per --baud or --address, its items separated by commas; a later one replaces
        // it (see LastList).
        list->delimiter(',')->allow_extra_args(false);
        list->inject_separator();
    }
    app_.add_option("--timeout", global_.timeout)
        ->type_name("MS")
        ->transform(WholeNumberIn(1, kMaxTimeoutMs, "a number of milliseconds from 1 to 60000"));
    CLI::Option* retries = app_.add_option("--retries", global_.retries)
                               ->type_name("N")
                               ->transform(WholeNumberIn(0, kMaxRetries, "a number from 0 to 100"));
    CLI::Option* json = app_.add_flag("--json", global_.json)->disable_flag_override();
    app_.add_flag("--list-ports", global_.listPorts)->disable_flag_override();
    app_.add_flag("-v,--verbose", global_.verbose)->disable_flag_override();

    CLI::App* read =
        addCommand(Command::Read, "Read holding registers (by default the wind speed, register 0) "
                                  "and print each by its own number.");
    addPollOptions(*read, read_);

    CLI::App* watch =
        addCommand(Command::Watch, "Poll as read does every MS milliseconds until stopped; each "
                                   "reading is one line with its local time.");
    addPollOptions(*watch, watch_.poll);
    watch
        ->add_option("--interval", watch_.interval,
                     "The poll's period, 50 to 60000 milliseconds, default 1000")
        ->type_name("MS");
    watch->add_flag("--csv", watch_.csv, "One comma-separated row per reading, under a header")
        ->disable_flag_override()
        ->excludes(json);
    watch
        ->add_flag("--clean-stop", watch_.cleanStop,
                   "A stop signal ends the watch with exit status 0 whatever the readings were")
        ->disable_flag_override();
    CLI::Option* mqtt = watch
                            ->add_option("--mqtt", watch_.mqtt,
                                         "Also publish every reading to an MQTT broker: "
                                         "mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS")
                            ->type_name("URL");
    watch
        ->add_option("--mqtt-password-file", watch_.passwordFile,
                     "The password for the URL's USER (else QV2716E_MQTT_PASSWORD)")
        ->type_name("FILE")
        ->needs(mqtt);
    watch->add_option("--mqtt-cafile", watch_.caFile, "The certificate authority for mqtts://")
        ->type_name("FILE")
        ->needs(mqtt);
    watch->add_option("--mqtt-cert", watch_.certFile, "A client certificate for mqtts://")
        ->type_name("FILE")
        ->needs(mqtt);
    watch->add_option("--mqtt-key", watch_.keyFile, "The client certificate's key")
        ->type_name("FILE")
        ->needs(mqtt);
    watch
        ->add_option("--mqtt-queue", watch_.queue,
                     "The most readings kept while the broker is away, default 10000")
        ->type_name("N")
        ->transform(WholeNumberIn(1, static_cast<std::int64_t>(qv::mqtt::kMaxQueueLimit),
                                  "a number of readings from 1 to " +
                                      std::to_string(qv::mqtt::kMaxQueueLimit)))
        ->needs(mqtt);
    watch
        ->add_flag("--mqtt-insecure", watch_.insecure,
                   "Allow a password over plain mqtt://, which sends it in the clear")
        ->disable_flag_override()
        ->needs(mqtt);
    // A flag, so that its prefix is given only joined (--ha-discovery=PREFIX): a word after it
    // is never taken for it.
    watch
        ->add_flag("--ha-discovery{" + std::string(qv::mqtt::kDefaultDiscoveryPrefix) + "}",
                   watch_.discoveryPrefix,
                   "Home Assistant discovery under PREFIX (default homeassistant), given as "
                   "--ha-discovery=PREFIX")
        ->needs(mqtt);

    addCommand(Command::Info, "Read the device information (function 0x26).");
    addCommand(Command::GetAddress, "Read the bus address of the only sensor on the bus.");

    CLI::App* setAddress =
        addCommand(Command::SetAddress, "Give the only sensor on the bus the address NEW and "
                                        "confirm it there.");
    setAddress->add_option("NEW", setAddress_.newAddress, "The new bus address, " + BusAddresses())
        ->type_name("")
        ->required();

    CLI::App* writeParam =
        addCommand(Command::WriteParam,
                   "Write calibration register 0x0A00 + INDEX at --address and read it back.");
    const std::string indices = "0 to " + std::to_string(kLastParameterIndex);
    writeParam->add_option("INDEX", writeParam_.index, indices)
        ->type_name("")
        ->transform(WholeNumberIn(0, kLastParameterIndex, "a whole number from " + indices,
                                  Fraction::Refused))
        ->required();
    writeParam->add_option("VALUE", writeParam_.value, "A number, checked as the window checks it")
        ->type_name("")
        ->required();

    CLI::App* scan =
        addCommand(Command::Scan,
                   "Find the devices on the line: poll every address from --from to --to at every "
                   "rate of --baud (a list such as 4800,9600, or all).");
    const CLI::Validator slaveAddress =
        WholeNumberIn(kFirstBusAddress, kLastBusAddress, "a bus address from " + BusAddresses());
    scan->add_option("--from", scan_.from,
                     "The first address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kFirstBusAddress))
        ->type_name("N")
        ->transform(slaveAddress);
    scan->add_option("--to", scan_.to,
                     "The last address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kLastBusAddress))
        ->type_name("N")
        ->transform(slaveAddress);
    for (CLI::Option* option : {address, retries}) {
        scan->excludes(option);
        refused_.emplace_back(scan, option);
    }

    CLI::App* backup =
        addCommand(Command::Backup, "Read the device information and calibration parameters 1 to "
                                    "5 and write them to FILE.");
    backup->add_option("--out", backup_.out, "The backup file to write")
        ->type_name("FILE")
        ->required();

    CLI::App* restore =
        addCommand(Command::Restore, "Write the parameters of a backup FILE to the sensor at "
                                     "--address, each read back.");
    restore
        ->add_flag("--with-baud", restore_.withBaud,
                   "Write the baud code too where it differs from the sensor's own")
        ->disable_flag_override();
    restore->add_option("FILE", restore_.file, "The backup file")->type_name("")->required();
}

CLI::App* CommandLine::addCommand(Command command, std::string description) {
    CLI::App* sub = app_.add_subcommand(std::string(CommandName(command)), std::move(description));
    sub->set_help_flag("-h,--help", "Show this command's options");
    // The program's options may also stand after the command.
    sub->fallthrough();
    std::string programOptions;
    for (const CLI::Option* option : app_.get_options()) {
        if (option != app_.get_help_ptr() && option != app_.get_version_ptr()) {
            programOptions += (programOptions.empty() ? "" : ", ") + option->get_name();
        }
    }
    sub->footer("The options of every command (" + programOptions +
                ") stand before or after it; qv2716e-cli --help is the manual.");
    commands_.emplace_back(command, sub);
    return sub;
}

// A rate of --baud: one of the sensor's, or all (scan's word for every one), refused in the words
// of the command's --baud. The empty item is CLI11's mark between two --baud, or an empty one,
// which ReadGlobals refuses.
CLI::Validator CommandLine::rateName() const {
    std::vector<std::string> names{std::string(kAllRates)};
    for (const int rate : kSensorRates) {
        names.push_back(std::to_string(rate));
    }
    return CLI::Validator(
        [this, member = CLI::Validator(CLI::IsMember(names))](std::string& item) -> std::string {
            if (item.empty() || member(item).empty()) {
                return {};
            }
            const CLI::App* sub = chosen();
            const bool scan = sub != nullptr && sub->get_name() == CommandName(Command::Scan);
            return MustBe(scan ? RateListMeaning() : RateMeaning(), item);
        },
        "");
}

void CommandLine::addPollOptions(CLI::App& command, PollTexts& texts) {
    command.add_option("--start", texts.start, "The first register, 0 to 255, default 0")
        ->type_name("R");
    command.add_option("--count", texts.count, "How many registers, 1 to 8, default 1")
        ->type_name("N");
    command
        .add_option("--wind-scale", texts.windScale,
                    "The wind speed is the register's value times K, above 0, at most 1000")
        ->type_name("K")
        ->transform(Worded(AsNumber() & CLI::Range(kLeastWindScale, kMostWindScale),
                           "a factor from 0.000001 to 1000, such as 0.1 for a sensor that reports "
                           "tenths of m/s"));
}

std::optional<Command> CommandLine::parse(std::span<const std::string_view> args) {
    // CLI11 reads its arguments from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app_.parse(reversed);
    global_.baudTyped = LastValue(args, "--baud");
    global_.addressTyped = LastValue(args, "--address");
    if (!leftOvers().empty()) {
        throw CLI::ExtrasError("qv2716e-cli", leftOvers());
    }
    if (global_.listPorts) {
        return std::nullopt;
    }
    const CLI::App* sub = chosen();
    for (const auto& [command, app] : commands_) {
        if (app == sub) {
            return command;
        }
    }
    throw CLI::RequiredError::Subcommand(1);
}

CliOptions CommandLine::read(Command command, const PortsLookup& machinePorts) const {
    CliOptions o;
    o.command = command;
    ReadGlobals(global_, machinePorts, o);
    switch (command) {
    case Command::Read:
        ReadPoll(read_, o);
        break;
    case Command::Watch:
        ReadWatch(watch_, o);
        break;
    case Command::Info:
        o.infoAddress = Take(CheckDeviceInfoAddress(o.addressText),
                             {{Input::Station, "--address", o.addressText}});
        break;
    case Command::GetAddress:
        break;
    case Command::Backup:
        // Its poll is the default one, checked for its address.
        ReadPoll(PollTexts{}, o);
        o.backupPath = backup_.out;
        if (o.backupPath.empty()) {
            throw UsageError("backup needs --out FILE");
        }
        break;
    case Command::Restore:
        o.backupPath = restore_.file;
        o.withBaud = restore_.withBaud;
        ReadBackupFile(o);
        break;
    case Command::SetAddress:
        ReadSetAddress(setAddress_, o);
        break;
    case Command::WriteParam:
        ReadWriteParam(writeParam_, o);
        break;
    case Command::Scan:
        ReadScan(scan_, o);
        break;
    }
    return o;
}

bool CommandLine::helpAsked() const {
    const CLI::App* sub = chosen();
    return app_.get_help_ptr()->count() > 0 || (sub != nullptr && sub->get_help_ptr()->count() > 0);
}

std::string CommandLine::help() const {
    return chosen() != nullptr ? app_.help() : HelpText();
}

// The words CLI11 could not place. It keeps the "--" that ended the options among them where the
// program itself, which has no operands, met it: that one was placed.
std::vector<std::string> CommandLine::leftOvers() const {
    std::vector<std::string> words = app_.remaining();
    std::erase(words, "--");
    return words;
}

// The command on the line. CLI11 counts a command that follows "--" as parsed, but does not
// list it among the chosen ones (get_subcommands), so its own count is asked.
CLI::App* CommandLine::chosen() const {
    for (const auto& [command, app] : commands_) {
        if (app->parsed()) {
            return app;
        }
    }
    return nullptr;
}

const CLI::App* CommandLine::commandOwning(const std::string& name) const {
    for (const auto& [command, app] : commands_) {
        if (app->get_option_no_throw(name) != nullptr) {
            return app;
        }
    }
    return nullptr;
}

std::string CommandLine::explain(const CLI::ParseError& error) const {
    // A word the parser could not place says more than what it missed because of it.
    const std::vector<std::string> leftOver = leftOvers();
    if (!leftOver.empty()) {
        if (chosen() == nullptr) {
            // No command: a word that is none is named before an unknown option.
            for (const std::string& word : leftOver) {
                if (!LooksLikeOption(word)) {
                    return "unknown command '" + word + "'";
                }
            }
            for (const std::string& word : leftOver) {
                if (commandOwning(OptionWord(word)) == nullptr) {
                    return explainLeftOver(word);
                }
            }
            return "no command given";
        }
        return explainLeftOver(leftOver.front());
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // CLI11 says "NAME: WHAT", WHAT in the tool's words (Worded, rateName); the tool says
        // "NAME WHAT".
        std::string text = error.what();
        const std::size_t colon = text.find(": ");
        return colon == std::string::npos ? text : text.replace(colon, 2, " ");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return explainMissing();
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        return explainPair(true);
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        return explainPair(false);
    }
    return error.what();
}

std::string CommandLine::explainLeftOver(const std::string& word) const {
    const CLI::App* sub = chosen();
    if (!LooksLikeOption(word)) {
        if (sub == nullptr) {
            return "unknown command '" + word + "'";
        }
        if (Operands(*sub).empty()) {
            return sub->get_name() + " takes no operands";
        }
        return explainMissing();
    }
    const std::string name = OptionWord(word);
    if (sub != nullptr && sub->get_option_no_throw(name) != nullptr) {
        return name + " is an option of " + sub->get_name() + ": give it after the command";
    }
    if (sub != nullptr && commandOwning(name) != nullptr) {
        return name + " is not an option of " + sub->get_name();
    }
    std::string why = "unknown option '" + name + "'";
    if (word.size() > 2 && word[1] == '.') {
        why += " (write a negative number as -0.5, or after --)";
    }
    return why;
}

std::string CommandLine::explainMissing() const {
    const CLI::App* sub = chosen();
    if (sub == nullptr) {
        return "no command given";
    }
    std::string operands;
    for (const CLI::Option* positional : Operands(*sub)) {
        operands += (operands.empty() ? "" : " ") + positional->get_name();
    }
    if (!operands.empty()) {
        return sub->get_name() + " wants " + operands;
    }
    for (const CLI::Option* option : sub->get_options()) {
        if (option->get_required() && option->count() == 0) {
            return sub->get_name() + " needs " + option->get_name() + " " + option->get_type_name();
        }
    }
    return "no command given";
}

// The two options, or the command and the program's option, that cannot go together (excludes)
// or the option without the one it needs.
std::string CommandLine::explainPair(bool excludes) const {
    const CLI::App* sub = chosen();
    for (const auto& [command, option] : refused_) {
        if (excludes && command == sub && option->count() > 0) {
            return option->get_name() + " is not an option of " + sub->get_name();
        }
    }
    for (const CLI::App* app : {sub, static_cast<const CLI::App*>(&app_)}) {
        for (const CLI::Option* option : app->get_options()) {
            if (option->count() == 0) {
                continue;
            }
            for (const CLI::Option* other :
                 excludes ? option->get_excludes() : option->get_needs()) {
                if (excludes && other->count() > 0) {
                    return option->get_name() + " and " + other->get_name() +
                           " cannot be used together";
                }
                if (!excludes && other->count() == 0) {
                    return option->get_name() + " needs " + other->get_name() + " " +
                           other->get_type_name();
                }
            }
        }
    }
    return "the options do not go together";
}

} // namespace

PortChoice ChoosePort(std::string_view port, const std::function<const ComPorts&()>& numbering) {
    const std::optional<int> number = ComNumberOf(port);
    if (!number) {
        // A URL that names no server is refused here, with the same reason as in the window,
        // rather than taken for a file name.
        const transport::EndpointParse where = transport::ParseEndpoint(port);
        if (!where.ok) {
            throw UsageError("--port: " + where.problem);
        }
        return {std::string(port), {}};
    }
    const int n = *number;
    if (n < kFirstComPort || n > kLastComPort) {
        throw UsageError("--port must be COM1 to COM25 or a device path (got '" +
                         std::string(port) + "')");
    }
    return {numbering().device(n), ComName(n)};
}

PortChoice DefaultPort(const ComPorts& machine) {
    const std::map<int, NumberedPort>& found = machine.mapped();
    if (found.size() == 1) {
        return {found.begin()->second.device, ComName(found.begin()->first)};
    }
    if (found.empty()) {
        throw UsageError("no serial port was found on this machine: plug in the RS485 adapter, "
                         "or name the line with --port (a device such as /dev/ttyUSB0, "
                         "tcp://HOST:PORT or rfc2217://HOST:PORT)");
    }
    std::string listing = machine.listing();
    listing.pop_back(); // the last line's end: the message ends the line
    throw UsageError("this machine has " + std::to_string(found.size()) +
                     " serial ports: choose one with --port COMn\n" + listing);
}

std::string_view CommandName(Command command) {
    switch (command) {
    case Command::Read:
        return "read";
    case Command::Watch:
        return "watch";
    case Command::Info:
        return "info";
    case Command::GetAddress:
        return "get-address";
    case Command::SetAddress:
        return "set-address";
    case Command::WriteParam:
        return "write-param";
    case Command::Scan:
        return "scan";
    case Command::Backup:
        return "backup";
    case Command::Restore:
        return "restore";
    }
    return "";
}

std::string PortLabel(const CliOptions& options) {
    return options.portName.empty() ? options.port : options.portName + " (" + options.port + ")";
}

CliOptions ParseCommandLine(std::span<const std::string_view> args,
                            const PortsLookup& machinePorts) {
    CommandLine line;
    std::optional<Command> command;
    try {
        command = line.parse(args);
    } catch (const CLI::CallForHelp&) {
        CliOptions o;
        o.printed = line.help();
        return o;
    } catch (const CLI::CallForVersion& version) {
        CliOptions o;
        o.printed = version.what();
        return o;
    } catch (const CLI::ValidationError& error) {
        // CLI11 checks the values before it looks for --help: a help asked for is still given.
        if (line.helpAsked()) {
            CliOptions o;
            o.printed = line.help();
            return o;
        }
        throw UsageError(line.explain(error));
    } catch (const CLI::ParseError& error) {
        throw UsageError(line.explain(error));
    }
    if (!command) {
        CliOptions o;
        o.listPorts = true;
        return o;
    }
    return line.read(*command, machinePorts);
}

} // namespace qv::cli
