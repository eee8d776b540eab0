/*
 * Turns command-line arguments into a SimOptions value and supplies the texts for --help and
 * --version. ParseOptions builds a table that pairs each option name with a rule for its value and
 * a small function storing the result, then walks the arguments once from left to right. Checks
 * that involve two options wait until that walk is over, so the order of the options does not
 * matter to them. A command line refused here ends in an OptionError, and no partly filled result
 * gets out. The help text is written by hand and repeats limits and defaults that the code holds
 * separately.
 */
#include "sim_options.h"

#include "bus_options.h"
#include "option_values.h"

#include <functional>
#include <limits>

namespace qv::sim {
namespace {

constexpr std::uint64_t kMaxDelayMs = 600'000; // ten minutes: longer is a typing error
// A gateway's wait for the bus up to the longest turnaround and delay the sensors may be given.
constexpr std::uint64_t kMaxResponseTimeoutMs = kMaxLatencyMs + kMaxDelayMs;

// How the argument loop finds a value. Nothing refuses one given with '='; Value insists on one,
// after '=' or as the next argument; OptionalValue takes the next argument only if it does not
// start with '-'.
enum class Takes { Nothing, Value, OptionalValue };

// One row of the option table. The loop calls apply with an empty view when no value was given, so
// an OptionalValue row has to handle that case itself.
struct Option {
    std::string_view name;
    Takes takes;
    std::function<void(std::string_view)> apply;
};

} // namespace

// A repeated option replaces its earlier value, except --sensor, which adds one more entry each
// time. The help and version options only set flags here: parsing goes on after them, so a bad
// option later on the line still throws.
SimOptions ParseOptions(std::span<const std::string_view> args) {
    SimOptions o;
    // Makes the apply function for a fault rate. The target is captured by reference because it is
    // a field of o, which outlives the table; the name is copied because it is a parameter that is
    // gone once this helper returns.
    const auto probability = [](double& target, std::string_view name) {
        return [&target, name](std::string_view v) { target = ParseProbability(name, v); };
    };
    // Built anew on each call, since the functions hold references to this call's o; making the
    // table static would leave them pointing at a dead object.
    const Option options[] = {
        {"--device", Takes::Value, [&](std::string_view v) { o.device = v; }},
        {"--listen", Takes::Value,
         [&](std::string_view v) {
             const transport::EndpointParse parse =
                 transport::ParseEndpoint(v, transport::EndpointUse::Listen);
             // The parser reports a bad URL in its result and not by throwing, so it is turned
             // into an OptionError here, before the endpoint is stored.
             if (!parse.ok) {
                 throw OptionError("--listen: " + parse.problem);
             }
             o.listen = parse.endpoint;
         }},
        {"--baud", Takes::Value, [&](std::string_view v) { o.baud = ParseBaud("--baud", v); }},
        {"--pace", Takes::Nothing, [&](std::string_view) { o.pace = true; }},
        {"--wind", Takes::Value,
         [&](std::string_view v) {
             // The upper limit is the largest 16-bit value, so the cast cannot cut anything off.
             o.wind = static_cast<std::uint16_t>(ParseUnsigned("--wind", v, 0, 65535));
         }},
        {"--info", Takes::Value, [&](std::string_view v) { o.info = v; }},
        {"--seed", Takes::Value,
         [&](std::string_view v) {
             // The full 64-bit range is accepted, 0 included: a given 0 is still a set optional,
             // distinct from no seed at all.
             o.seed = ParseUnsigned("--seed", v, 0, std::numeric_limits<std::uint64_t>::max());
         }},
        {"--drop", Takes::Value, probability(o.faults.drop, "--drop")},
        {"--corrupt-crc", Takes::Value, probability(o.faults.corruptCrc, "--corrupt-crc")},
        {"--truncate", Takes::Value, probability(o.faults.truncate, "--truncate")},
        {"--garbage", Takes::Value, probability(o.faults.garbage, "--garbage")},
        {"--duplicate", Takes::Value, probability(o.faults.duplicate, "--duplicate")},
        {"--exception", Takes::OptionalValue,
         [&](std::string_view v) {
             // An empty view means that no probability was given, and the fault then always
             // applies: --exception yields 1.0, --exception=0.25 yields 0.25. The form
             // --exception= does not get here, as the loop refuses it.
             o.faults.exception = v.empty() ? 1.0 : ParseProbability("--exception", v);
         }},
        {"--delay", Takes::Value,
         [&](std::string_view v) {
             o.delay = std::chrono::milliseconds(ParseUnsigned("--delay", v, 0, kMaxDelayMs));
         }},
        {"--verbose", Takes::Nothing, [&](std::string_view) { o.verbose = true; }},
        {"-v", Takes::Nothing, [&](std::string_view) { o.verbose = true; }},
        {"--help", Takes::Nothing, [&](std::string_view) { o.help = true; }},
        {"-h", Takes::Nothing, [&](std::string_view) { o.help = true; }},
        {"--version", Takes::Nothing, [&](std::string_view) { o.version = true; }},
        // The bus: several sensors, their rates and turnarounds, and standard framing.
        {"--address", Takes::Value,
         [&](std::string_view v) { o.addresses = ParseAddressList("--address", v); }},
        {"--sensor", Takes::Value,
         [&](std::string_view v) { o.sensors.push_back(ParseSensorSpec("--sensor", v)); }},
        {"--latency", Takes::Value,
         [&](std::string_view v) {
             o.latency = std::chrono::milliseconds(ParseUnsigned("--latency", v, 0, kMaxLatencyMs));
         }},
        {"--strict-framing", Takes::Nothing, [&](std::string_view) { o.strictFraming = true; }},
        {"--response-timeout", Takes::Value,
         [&](std::string_view v) {
             // The range starts at 1, so a wait of zero is refused.
             o.responseTimeout = std::chrono::milliseconds(
                 ParseUnsigned("--response-timeout", v, 1, kMaxResponseTimeoutMs));
         }},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Only arguments starting with "--" are split, and at the first '=' alone:
        // --sensor=3:baud=9600 gives the name --sensor and the value 3:baud=9600. Without an '='
        // the position is npos, and substr then keeps the whole argument as the name. A short
        // option such as -v=1 stays whole and matches no row.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const Option* option = nullptr;
        for (const Option& candidate : options) {
            // Names must match in full; abbreviations are not recognised. The loop does not stop
            // at a match, so names in the table have to stay unique or the last row would win.
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            throw OptionError(arg.starts_with("-")
                                  ? "unknown option '" + std::string(arg) + "'"
                                  : "unexpected argument '" + std::string(arg) + "'");
        }
        if (equals != std::string_view::npos) {
            if (option->takes == Takes::Nothing) {
                throw OptionError(std::string(name) + " takes no value");
            }
            const std::string_view value = arg.substr(equals + 1);
            // An empty value after '=' is an error for every option that takes one. Otherwise
            // --device= would leave the path empty, which stands for a pseudo-terminal.
            if (value.empty()) {
                throw OptionError(std::string(name) + " needs a value");
            }
            option->apply(value);
        } else if (option->takes == Takes::Value) {
            if (i + 1 >= args.size()) {
                throw OptionError(std::string(name) + " needs a value");
            }
            // The next argument is taken whatever it starts with, so --info -x stores "-x". The
            // increment comes first, to step onto the value and keep the loop from reading it
            // again as an option.
            option->apply(args[++i]);
        } else if (option->takes == Takes::OptionalValue && i + 1 < args.size() &&
                   !args[i + 1].starts_with("-")) {
            // With --exception 0.5 the 0.5 is consumed here; with --exception --pace the second
            // argument is left for the next round and the option counts as given without a value.
            option->apply(args[++i]);
        } else {
            option->apply({});
        }
    }
    // One line only: a device, or the network, or (neither given) a pseudo-terminal.
    if (o.listen && !o.device.empty()) {
        // Tested after the loop, so the pair is refused whichever of the two comes first.
        throw OptionError("--device and --listen cannot be used together");
    }
    // The listen optional is tested before it is dereferenced; swapping the two conditions would
    // read an endpoint that may not be there.
    if (o.responseTimeout && (!o.listen || o.listen->scheme != transport::Scheme::ModbusTcp)) {
        throw OptionError("--response-timeout is the gateway's: it needs --listen "
                          "modbus-tcp://HOST:PORT");
    }
    return o;
}

// The raw string is printed exactly as laid out, so its line breaks and indentation are part of
// the output, and a closing parenthesis directly followed by a double quote would end it early.
// Its numbers are plain text: a change to a limit such as kMaxDelayMs, or to a default in
// SimOptions, has to be made here as well.
std::string UsageText() {
    return R"(Usage: qv2716e-sim [OPTION]...
A simulated QV2716E wind-speed sensor: a MODBUS RTU slave on a serial line.
Without --device or --listen it creates a pseudo-terminal; the first line of standard output
is the path that the master of the bus opens (with --listen, the URL it connects to).

Line:
  --device PATH     serve this serial device instead of a new pseudo-terminal
  --listen URL      serve the line over the network. tcp:// and rfc2217:// serve it
                    as a serial server does, one client at a time: another is held
                    for 1 s in case the first is leaving, then told "Port already in
                    use", as ser2net tells it, and let go (up to 8 wait in turn).
                    tcp://HOST:PORT carries the bytes as they are, at --baud;
                    rfc2217://HOST:PORT lets the client set the rate and framing
                    (RFC 2217): a standard rate from 50 baud up, 5 to 8 data bits,
                    none, odd, even, mark or space parity, 1 or 2 stop bits; other
                    values are refused and answered with the setting in force, and
                    each new client starts at the simulator's own.
                    modbus-tcp://HOST[:PORT] serves the bus as a MODBUS TCP gateway
                    does (port 502 unless given): up to 8 clients at once, their
                    requests put on the bus one at a time in the order they came,
                    each answer sent back with the request's transaction and unit
                    identifiers; unit 0 is a broadcast, answered to nobody; no valid
                    reply within the response timeout is exception 0x0B (gateway
                    target device failed to respond). PORT 0 takes any free port
  --response-timeout MS
                    the gateway's wait for a reply on the bus, 1 to 660000
                    (default: the longest exchange at --baud, a request, the
                    turnaround, a reply of all 8 registers and its silence, 54 ms
                    at 9600 baud, plus the slowest --latency and --delay)
  --baud N          2400, 4800, 9600 or 19200 (default 9600): the rate the line is
                    set to and the rate every sensor listens at
  --pace            answer at the real pace of the sensor's rate, 10 bits a character
  --strict-framing  cut requests as a standard MODBUS slave does: a frame is all the
                    bytes between silences of 3.5 characters and must be exactly one
                    request (the service tool's poll, with its trailing 0x00, then
                    gets no answer); by default a request is as long as its function
                    says and bytes around it are skipped, as the real sensor does

Sensors (several may share the line):
  --address LIST    bus addresses, 1 to 247, separated by commas (default 2): one
                    sensor at each, each with its own registers, device information
                    and address; a repeated address puts two sensors there
  --sensor ADDR[:KEY=VALUE,...]
                    settings of one sensor: the first at ADDR that no earlier
                    --sensor has set, or a sensor added at ADDR when there is none
                    (keys: baud=N, latency=MS, wind=N or wind=walk, info=TEXT
                    without commas, and the faults below for this sensor alone:
                    drop=P, exception=P, corrupt-crc=P, truncate=P, garbage=P,
                    duplicate=P); unset keys come from the options below
  --latency MS      time from the end of a request to the first reply byte, 0 to
                    60000 (default 0)
  --wind N          wind speed register fixed at N, 0 to 65535, which the tool
                    shows as N m/s (default: wandering between 0 and 300)
  --info TEXT       device information, 11 characters (default QV2716E-V10)

On the bus every sensor acts on a request meant for it and for nobody else. The
address change through address 0 and the address read at address 250 reach every
sensor: each one changes its address or answers, and replies that overlap on the
line arrive as garbage that passes no CRC, about as long as the span they cover. A
sensor hears only requests sent at its own rate: the rate is read from the line
(on the pseudo-terminal or over RFC 2217, whatever the master set; on a device or
raw TCP, --baud), with or without --pace.

Faults (P is a probability from 0 to 1, per reply of each sensor):
  --seed N          seed of every random choice, for repeatable runs
  --drop P          give no answer
  --corrupt-crc P   invert both check bytes
  --truncate P      send only the first 1 to n-1 bytes of the reply
  --garbage P       send 1 to 8 random bytes before the reply
  --duplicate P     send the reply twice back to back
  --exception[=P]   answer with exception 04 instead, without carrying out the
                    request (P is 1 when not given)
  --delay MS        wait MS milliseconds more before answering, after the latency

  -v, --verbose     log every request and reply in hex on standard error
  -h, --help        show this text
      --version     print the program's name and version

Ends with status 0 on SIGTERM or SIGINT, 1 when the line fails, 2 on a bad option.
)";
}

// QV_VERSION has to be a string literal, because it is joined to its neighbours at compile time.
std::string VersionText() {
    return "qv2716e-sim " QV_VERSION "\n";
}

} // namespace qv::sim
