/*
 * Registers the scan subcommand with its --from and --to options and, once the command line is
 * parsed, turns them into ScanOptions and runs the scan. AddScanCommand works before parsing: it
 * only gives CLI11 the places to write to and leaves a callback. That callback calls ReadScan,
 * which joins the two addresses with the line's options and rates, then RunCommand, whose result
 * becomes the program's exit status. The ScanTexts object links the two stages, so the callback
 * keeps it alive through a shared pointer.
 */
#include "scan_options.h"

#include "command_run.h"
#include "option_checks.h"
#include "program.h"
#include "scan_command.h"
#include "usage_error.h"

#include <memory>

namespace qv::cli {
namespace {

// The addresses from and to, as CLI11 checked them.
struct ScanTexts {
    // Stays as it is when --from is not given, so a scan without either option covers the whole
    // range.
    std::int64_t from = kFirstBusAddress;
    std::int64_t to = kLastBusAddress;
};

// Called from the callback, after CLI11 has stored both addresses; a bad range throws UsageError
// before RunCommand is reached.
ScanOptions ReadScan(const Program& program, const CLI::App& scan, const ScanTexts& texts) {
    ScanOptions o;
    o.line = ReadLine(program, scan);
    // RateList works from the line just read, so it has to come after ReadLine.
    o.rates = RateList(program, o.line);
    // The narrowing to eight bits relies on the bus address validator having bounded both numbers
    // during parsing.
    o.from = static_cast<std::uint8_t>(texts.from);
    o.to = static_cast<std::uint8_t>(texts.to);
    // Each validator sees one option alone, so the order of the two is checked here. Equal ends
    // are allowed: --from 5 --to 5 probes one address, while --from 10 --to 5 is refused.
    if (o.to < o.from) {
        throw UsageError("--to (" + std::to_string(o.to) + ") must not be below --from (" +
                         std::to_string(o.from) + ")");
    }
    return o;
}

} // namespace

void AddScanCommand(Program& program) {
    auto texts = std::make_shared<ScanTexts>();
    CLI::App* scan = AddCommand(
        program, "scan",
        "Find the devices on the line: send the one-register poll (function 3, register 0) to "
        "every address from --from to --to at every rate of --baud, one rate after the other: "
        "rates separated by commas, as 4800,9600, or all, which is " +
            SensorRatesText(" and ") + " (default the one --baud rate).",
        ListUse{.rates = true});
    scan->footer(
        "A device counts only for a reply that passes every check, or for an exception reply, "
        "which names the device's address: it is printed at once with its rate, its wind speed "
        "(or \"answers with exception N\") and its device information, read there and then. At "
        "the end a table of the devices by address and a count. A poll that gets nothing is not "
        "sent again; one that gets bytes failing a check is sent once more, and if that fails "
        "too the address is named on standard error (\"noise on the line, or two devices at the "
        "same address\") and not counted. On a terminal a progress line on standard error shows "
        "the addresses done, the devices found and the time left; nothing of it where standard "
        "error is a file or a pipe. Ctrl-C, SIGTERM or SIGHUP ends the scan with the table so "
        "far. The exit status is 0 when a device was found, else 1. scan probes every address "
        "and chooses its own retries: --address and --retries are refused (exit status 2)."
        "\n\n"
        "The wait for each reply is cut to what a sensor needs at the rate: 20 ms of turnaround "
        "(the sensor and a USB adapter's latency timer), the reply's characters and 3.5 "
        "characters of silence: 31 ms for the poll at 9600 baud (41 ms for the device "
        "information), 26 ms at 19200, 42 ms at 4800, 64 ms at 2400. Through a serial server "
        "the network's allowance is added (see --port), and a reply that comes after its wait "
        "is told apart from the next address's and its address asked again. Behind a slow "
        "converter on a local line (a radio link) give a longer wait with --timeout, as "
        "--timeout 200; there a sensor that answers too late is missed.");
    const CLI::Validator busAddress =
        WholeNumberIn(kFirstBusAddress, kLastBusAddress, "a bus address from " + BusAddresses());
    scan->add_option("--from", texts->from,
                     "The first address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kFirstBusAddress) + ".")
        ->type_name("N")
        ->transform(busAddress);
    scan->add_option("--to", texts->to,
                     "The last address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kLastBusAddress) + ".")
        ->type_name("N")
        ->transform(busAddress);
    // scan probes every address itself and chooses its own retries.
    scan->excludes(program.app.get_option("--address"));
    scan->excludes(program.app.get_option("--retries"));
    // texts is captured by value so that the addresses CLI11 writes to outlive this function;
    // program is captured by reference and must still exist when the callback runs.
    RunsWith(program, scan, [&program, scan, texts] {
        const ScanOptions options = ReadScan(program, *scan, *texts);
        program.status = RunCommand(*program.output, options.line, scan->get_name(), std::nullopt,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return ScanCommand(options, reporter, stop).run();
                                    });
    });
}

} // namespace qv::cli
