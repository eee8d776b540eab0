#include "cli_options.h"

#include "number_input.h"
#include "refusal_text.h"
#include "usage_error.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace qv::cli {
namespace {

constexpr unsigned Bit(Command c) {
    return 1U << static_cast<unsigned>(c);
}
constexpr unsigned kEveryCommand = ~0U;

struct OptionSpec {
    std::string_view name;
    bool takesValue;
    unsigned commands; // the commands it belongs to, one bit each
};

constexpr std::array<OptionSpec, 11> kOptions{{
    {"--port", true, kEveryCommand},
    {"--baud", true, kEveryCommand},
    {"--address", true, kEveryCommand},
    {"--timeout", true, kEveryCommand},
    {"--retries", true, kEveryCommand},
    {"--json", false, kEveryCommand},
    {"--verbose", false, kEveryCommand},
    {"--start", true, Bit(Command::Read) | Bit(Command::Watch)},
    {"--count", true, Bit(Command::Read) | Bit(Command::Watch)},
    {"--interval", true, Bit(Command::Watch)},
    {"--csv", false, Bit(Command::Watch)},
}};

struct CommandSpec {
    std::string_view name;
    Command command;
    std::size_t operands;
    std::string_view operandNames; // for the usage message
};

constexpr std::array<CommandSpec, 6> kCommands{{
    {"read", Command::Read, 0, ""},
    {"watch", Command::Watch, 0, ""},
    {"info", Command::Info, 0, ""},
    {"get-address", Command::GetAddress, 0, ""},
    {"set-address", Command::SetAddress, 1, "NEW"},
    {"write-param", Command::WriteParam, 2, "INDEX VALUE"},
}};

constexpr std::array<int, 4> kBaudRates{2400, 4800, 9600, 19200};
constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 25;
constexpr std::int64_t kMaxTimeoutMs = 60000;
constexpr std::int64_t kMaxRetries = 100;

// What the words of the command line say, before any value is checked.
struct Words {
    std::map<std::string_view, std::string_view> values; // last one wins
    std::vector<std::string_view> flags;
    std::vector<std::string_view> positional;

    bool has(std::string_view flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
    std::optional<std::string_view> value(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
};

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// A word that begins with '-' but is a negative number ("-3") is an operand, not an option.
bool LooksLikeOption(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') {
        return false;
    }
    const char c = word[1];
    return !((c >= '0' && c <= '9') || c == '.');
}

Words SplitWords(std::span<const std::string_view> args) {
    Words words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        if (word == "--") {
            words.positional.insert(words.positional.end(), args.begin() + i + 1, args.end());
            break;
        }
        if (!LooksLikeOption(word)) {
            words.positional.push_back(word);
            continue;
        }
        if (word == "-v") {
            word = "--verbose";
        }
        std::optional<std::string_view> joined;
        if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
            joined = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const OptionSpec* spec = FindOption(word);
        if (spec == nullptr) {
            throw UsageError("unknown option '" + std::string(word) + "'");
        }
        if (!spec->takesValue) {
            if (joined) {
                throw UsageError(std::string(word) + " takes no value");
            }
            words.flags.push_back(spec->name);
            continue;
        }
        if (joined) {
            words.values[spec->name] = *joined;
        } else if (i + 1 < args.size()) {
            words.values[spec->name] = args[++i];
        } else {
            throw UsageError(std::string(word) + " needs a value");
        }
    }
    return words;
}

const CommandSpec& FindCommand(std::string_view name) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.name == name) {
            return spec;
        }
    }
    throw UsageError("unknown command '" + std::string(name) + "'");
}

void CheckOptionsBelong(const Words& words, const CommandSpec& command) {
    auto check = [&](std::string_view name) {
        if ((FindOption(name)->commands & Bit(command.command)) == 0) {
            throw UsageError(std::string(name) + " is not an option of " +
                             std::string(command.name));
        }
    };
    for (const auto& entry : words.values) {
        check(entry.first);
    }
    for (const std::string_view flag : words.flags) {
        check(flag);
    }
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
        if (refusal.field == s.field) {
            throw UsageError(ExplainRefusal(refusal, s.name, s.text));
        }
    }
    throw UsageError(ExplainRefusal(refusal, refusal.field, ""));
}

void ReadPollOptions(const Words& words, CliOptions& o) {
    o.startText = std::string(words.value("--start").value_or("0"));
    const std::string_view count = words.value("--count").value_or("1");
    const PollTexts texts{o.addressText, "3", o.startText, count};
    o.poll = Take(CheckPollInput(texts), {{"txtStationID", "--address", o.addressText},
                                          {"txtFunID", "the function code", "3"},
                                          {"txtStartID", "--start", o.startText},
                                          {"txtDataLength", "--count", count}});
}

void ReadCommandOperands(const Words& words, const CommandSpec& spec, CliOptions& o) {
    const std::span<const std::string_view> operands = std::span(words.positional).subspan(1);
    if (operands.size() != spec.operands) {
        std::string why = std::string(spec.name);
        why +=
            spec.operands == 0 ? " takes no operands" : " wants " + std::string(spec.operandNames);
        throw UsageError(why);
    }
    switch (spec.command) {
    case Command::Read:
        ReadPollOptions(words, o);
        break;
    case Command::Watch: {
        ReadPollOptions(words, o);
        const std::string_view interval = words.value("--interval").value_or("1000");
        o.interval = std::chrono::milliseconds(
            Take(CheckPeriod(interval), {{"txtTimerSet", "--interval", interval}}));
        o.csv = words.has("--csv");
        if (o.csv && o.json) {
            throw UsageError("--csv and --json cannot be used together");
        }
        break;
    }
    case Command::Info:
        o.infoAddress = Take(CheckDeviceInfoAddress(o.addressText),
                             {{"txtStationID", "--address", o.addressText}});
        break;
    case Command::GetAddress:
        break;
    case Command::SetAddress:
        o.newAddress = Take(
            CheckAddressChange(o.addressText, operands[0]),
            {{"txtSetID(0)", "--address", o.addressText}, {"txtSetID(1)", "NEW", operands[0]}});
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
        o.valueText = std::string(operands[1]);
        const std::string field = "txtValue(" + std::to_string(*i) + ")";
        o.parameter =
            Take(CheckParameterWrite(static_cast<int>(*i), o.valueText, o.addressText),
                 {{field, "VALUE", o.valueText}, {"txtSetID(0)", "--address", o.addressText}});
        break;
    }
    }
}

} // namespace

std::string DevicePath(std::string_view port) {
    if (port.size() > 3 && port.substr(0, 3) == "COM") {
        const std::string_view digits = port.substr(3);
        const bool allDigits =
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (allDigits && digits.size() <= 2) {
            const int n = std::stoi(std::string(digits));
            if (n >= kFirstComPort && n <= kLastComPort) {
                return "/dev/ttyS" + std::to_string(n - 1);
            }
        }
    }
    return std::string(port);
}

CliOptions ParseCommandLine(std::span<const std::string_view> args) {
    CliOptions o;
    for (const std::string_view word : args) {
        if (word == "--") {
            break;
        }
        if (word == "--help" || word == "-h") {
            o.help = true;
            return o;
        }
    }
    const Words words = SplitWords(args);
    if (words.positional.empty()) {
        throw UsageError("no command given");
    }
    const CommandSpec& command = FindCommand(words.positional.front());
    o.command = command.command;
    CheckOptionsBelong(words, command);

    o.json = words.has("--json");
    o.verbose = words.has("--verbose");
    if (const auto port = words.value("--port")) {
        if (port->empty()) {
            throw UsageError("--port must name a device");
        }
        o.port = DevicePath(*port);
    }
    if (const auto baud = words.value("--baud")) {
        o.baud = BaudRate(*baud);
    }
    if (const auto timeout = words.value("--timeout")) {
        o.timeout = std::chrono::milliseconds(WholeNumber(
            "--timeout", *timeout, 1, kMaxTimeoutMs, "a number of milliseconds from 1 to 60000"));
    }
    if (const auto retries = words.value("--retries")) {
        o.retries = static_cast<int>(
            WholeNumber("--retries", *retries, 0, kMaxRetries, "a number from 0 to 100"));
    }
    // Every command names the sensor by --address, so it is checked as the poll checks its
    // station box; the commands whose request takes the address otherwise check it again.
    o.addressText = std::string(words.value("--address").value_or("2"));
    o.address = Take(CheckPollInput({o.addressText, "3", "0", "1"}),
                     {{"txtStationID", "--address", o.addressText}})
                    .station;
    ReadCommandOperands(words, command, o);
    return o;
}

} // namespace qv::cli
