#include "cli_options.h"

#include "program.h"

#include "endpoint.h"
#include "exit_status.h"
#include "input_checks.h"
#include "manual_formatter.h"
#include "option_checks.h"
#include "usage_error.h"
#include "usage_message.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace qv::cli {
namespace {

constexpr std::int64_t kMaxTimeoutMs = 60000;
constexpr std::int64_t kMaxRetries = 100;

// -h and --help, before a command and after it.
constexpr const char* kHelpText = "Show this text; after a command (COMMAND --help), that "
                                  "command's own part of it: what it does and its options.";

// A --baud: each item one of the sensor's rates or all (scan's word for every one), refused in
// the words of the command's --baud. Empty items and all beside a rate are refused once the
// command is known (see ReadLine).
CLI::Validator RateNames(const Program& program) {
    return CLI::Validator(
        [&program](std::string& text) -> std::string {
            for (const std::string& item : ListItems(text)) {
                const bool known =
                    item.empty() || item == kAllRates ||
                    std::any_of(kSensorRates.begin(), kSensorRates.end(),
                                [&](int rate) { return item == std::to_string(rate); });
                if (!known) {
                    const CLI::App* command = ChosenCommand(program.app);
                    const auto use = program.lists.find(command);
                    const bool list = use != program.lists.end() && use->second.rates;
                    return MustBe(list ? RateListMeaning() : RateMeaning(), item);
                }
            }
            return {};
        },
        "");
}

// The rates a --baud names, each a rate or all: every rate, or each once in the order given.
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

// The rates of a --baud, checked as the command takes it: one rate, or a list of them (or all).
std::vector<int> ReadRates(const std::string& text, bool list) {
    const std::vector<std::string> items = ListItems(text);
    const bool whole = std::none_of(items.begin(), items.end(),
                                    [](const std::string& item) { return item.empty(); });
    const bool all = std::find(items.begin(), items.end(), kAllRates) != items.end();
    if (list) {
        // all stands alone: a rate beside it is a slip, not a wish for another order.
        if (!whole || (all && items.size() > 1)) {
            throw UsageError("--baud " + MustBe(RateListMeaning(), text));
        }
    } else if (!whole || all || items.size() != 1) {
        throw UsageError("--baud " + MustBe(RateMeaning(), text));
    }
    return Rates(items);
}

// The station of the poll an address is checked as, in the words of --address.
std::uint8_t Station(const std::string& text) {
    return Take(CheckPollInput({text, "3", "0", "1"}), {{Input::Station, "--address", text}})
        .station;
}

// watch --address 2,3,7: every address checked as the poll checks its station box, none twice.
std::vector<std::uint8_t> Addresses(const std::string& text) {
    std::vector<std::uint8_t> addresses;
    for (const std::string& item : ListItems(text)) {
        const std::uint8_t a = Station(item);
        if (std::find(addresses.begin(), addresses.end(), a) != addresses.end()) {
            throw UsageError("--address names " + std::to_string(a) + " twice (got '" + text +
                             "')");
        }
        addresses.push_back(a);
    }
    return addresses;
}

// --list-ports: the machine's ports as the window numbers and lists them (qv2716e-tool
// --list-ports), one line each; none is said on standard error, as the window says it.
int ListPorts(LineOutput& output, const ComPorts& machine) {
    std::string listing = machine.listing();
    if (listing.empty()) {
        std::fprintf(stderr, "qv2716e-cli: no serial port found\n");
        return exit_status::kSuccess;
    }
    listing.pop_back();
    output.writeLine(listing);
    return exit_status::kSuccess;
}

} // namespace

void AddProgramOptions(Program& program) {
    CLI::App& app = program.app;
    GlobalTexts& texts = program.globals;
    app.set_version_flag("--version", "qv2716e-cli " QV_VERSION,
                         "Print the program's name and version.");
    app.set_help_flag("-h,--help", kHelpText);
    app.failure_message(UsageMessage);
    // Before the commands are added, which take it from the program.
    app.formatter(std::make_shared<ManualFormatter>());
    // One command at most; a line without one is refused once the words are placed.
    app.require_subcommand(0, 1);
    // The words left over are said once the line is read, in the words of what they are.
    app.allow_extras();
    // An option given twice takes its last value, as in most programs; the commands take this
    // from the program.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // Their words are the manual's OPTIONS (ManualFormatter).
    app.add_option(
           "--port", texts.port,
           "The serial device. COM1 to COM25, in upper or lower case, are numbered as the window "
           "numbers its port list (qv2716e-tool --list-ports) and as Windows numbers them: each "
           "built-in port that exists keeps its number (COM1 is /dev/ttyS0), each USB adapter "
           "present takes the lowest number left, in the order of its name in /dev/serial/by-id; "
           "--list-ports shows them. Any other COM number is refused (a file of that name is "
           "./COM26). Without --port a command uses the machine's only serial port; where there "
           "is none, or more than one, it is refused with the list. A serial server on the "
           "network: tcp://HOST:PORT (raw TCP; the server's line keeps the rate set on it, and "
           "--baud only says what that is) or rfc2217://HOST:PORT (the rate is set on the "
           "server's line). A MODBUS TCP gateway: modbus-tcp://HOST[:PORT] (port 502 unless "
           "given; its bus keeps the rate set on it, and each reply is allowed 1 s more for "
           "the gateway's own wait for its bus). Over the network each reply is given an allowance "
           "measured on the "
           "line as TCP measures its round trip (the smoothed round trip and four times its "
           "variation, 5 ms to 3 s; 1 s before a measurement), unless --timeout is given. A "
           "server that vanishes without closing ends the command as a lost connection: about "
           "10 s after its last answer over RFC 2217, 25 s of unacknowledged requests over raw "
           "TCP.")
        ->type_name("DEVICE");
    // A rate, or for scan a list of them or all: what the command takes is decided once it is
    // known (ReadLine).
    app.add_option("--baud", texts.baud,
                   RateMeaning() + " (default " + std::to_string(kFactoryRate) +
                       "). For scan a list, or all.")
        ->type_name("RATE")
        ->check(RateNames(program));
    app.add_option("--address", texts.address,
                   "The sensor's bus address, 0 to 255, default 2. A fractional number is "
                   "rounded down (rounded to nearest for info), as in the window.")
        ->type_name("N");
    app.add_option("--timeout", texts.timeout,
                   "How long to wait for a complete reply after each request, 1 to 60000 "
                   "milliseconds, default 1000 (for scan, chosen from the rate; see scan).")
        ->type_name("MS")
        ->transform(WholeNumberIn(1, kMaxTimeoutMs, "a number of milliseconds from 1 to 60000"));
    app.add_option("--retries", texts.retries,
                   "How many times a request is sent again after a fault, 0 to 100, default 2. "
                   "An exception reply is never sent for again.")
        ->type_name("N")
        ->transform(WholeNumberIn(0, kMaxRetries, "a number from 0 to 100"));
    app.add_flag("--json", texts.json,
                 "Print every result as one JSON object per line; see JSON OUTPUT. Errors also "
                 "go to standard error; usage errors (exit status 2) only there.")
        ->disable_flag_override();
    app.add_flag("--list-ports", texts.listPorts,
                 "Print which device each COM number opens, one line each, as qv2716e-tool "
                 "--list-ports does, and exit.")
        ->disable_flag_override();
    app.add_flag("-v,--verbose", texts.verbose,
                 "Show every request and reply in hexadecimal (of a long reply the first 32 "
                 "bytes and how many came), and every retry, on standard error; for a serial "
                 "server, first the address the connection reached, and the reply allowance and "
                 "round trip whenever they move.")
        ->disable_flag_override();

    // Before any command runs: no word left over, and --list-ports or a command.
    app.parse_complete_callback([&program] {
        const std::vector<std::string> leftOver = LeftOvers(program.app);
        if (!leftOver.empty()) {
            throw CLI::ExtrasError("qv2716e-cli", leftOver);
        }
        if (program.globals.listPorts) {
            program.status = ListPorts(*program.output, program.machinePorts());
            throw CLI::Success();
        }
        if (ChosenCommand(program.app) == nullptr) {
            throw CLI::RequiredError::Subcommand(1);
        }
    });
    // CLI11 reads a command that follows "--" ("qv2716e-cli -- write-param 5 -3") but does not
    // list it among the chosen ones, and so does not call its callback: the program does.
    app.final_callback([&program] {
        const CLI::App* command = ChosenCommand(program.app);
        const std::vector<CLI::App*> called = program.app.get_subcommands();
        if (command != nullptr &&
            std::find(called.begin(), called.end(), command) == called.end()) {
            program.runs.at(command)();
        }
    });
}

void RunsWith(Program& program, CLI::App* command, std::function<void()> run) {
    command->callback(run);
    program.runs[command] = std::move(run);
}

CLI::App* AddCommand(Program& program, std::string name, std::string description, ListUse lists) {
    CLI::App* sub = program.app.add_subcommand(std::move(name), std::move(description));
    sub->set_help_flag("-h,--help", kHelpText);
    // The program's options may also stand after the command.
    sub->fallthrough();
    program.lists[sub] = lists;
    return sub;
}

CliOptions ReadLine(const Program& program, const CLI::App& command) {
    const GlobalTexts& texts = program.globals;
    const auto use = program.lists.find(&command);
    const ListUse lists = use != program.lists.end() ? use->second : ListUse{};
    CliOptions o;
    o.json = texts.json;
    o.verbose = texts.verbose;
    if (texts.port && texts.port->empty()) {
        throw UsageError("--port must name a device");
    }
    // The machine's ports are looked at only where a COM number or no --port asks for them.
    std::optional<ComPorts> ports;
    const auto numbering = [&]() -> const ComPorts& {
        if (!ports) {
            ports = program.machinePorts();
        }
        return *ports;
    };
    PortChoice choice = texts.port ? ChoosePort(*texts.port, numbering) : DefaultPort(numbering());
    o.port = std::move(choice.device);
    o.portName = std::move(choice.comName);
    if (texts.baud) {
        o.baud = ReadRates(*texts.baud, lists.rates).front();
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
    if (texts.address) {
        o.addressText = *texts.address;
        if (lists.addresses && o.addressText.find(',') != std::string::npos) {
            // Several sensors: the first stands for them where one address is needed (the
            // poll's own checks); the watch polls each in turn.
            o.addresses = Addresses(o.addressText);
            o.addressText = std::to_string(o.addresses.front());
        }
    }
    o.address = Station(o.addressText);
    if (o.addresses.size() <= 1) {
        o.addresses = {o.address};
    }
    return o;
}

std::vector<int> RateList(const Program& program, const CliOptions& line) {
    return program.globals.baud ? ReadRates(*program.globals.baud, true)
                                : std::vector<int>{line.baud};
}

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
                         "tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT])");
    }
    std::string listing = machine.listing();
    listing.pop_back(); // the last line's end: the message ends the line
    throw UsageError("this machine has " + std::to_string(found.size()) +
                     " serial ports: choose one with --port COMn\n" + listing);
}

std::string PortLabel(const CliOptions& options) {
    return options.portName.empty() ? options.port : options.portName + " (" + options.port + ")";
}

} // namespace qv::cli
