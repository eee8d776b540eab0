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
    std::int64_t from = kFirstBusAddress;
    std::int64_t to = kLastBusAddress;
};

ScanOptions ReadScan(const Program& program, const CLI::App& scan, const ScanTexts& texts) {
    ScanOptions o;
    o.line = ReadLine(program, scan);
    o.rates = RateList(program, o.line);
    o.from = static_cast<std::uint8_t>(texts.from);
    o.to = static_cast<std::uint8_t>(texts.to);
    if (o.to < o.from) {
        throw UsageError("--to (" + std::to_string(o.to) + ") must not be below --from (" +
                         std::to_string(o.from) + ")");
    }
    return o;
}

} // namespace

void AddScanCommand(Program& program) {
    auto texts = std::make_shared<ScanTexts>();
    CLI::App* scan =
        AddCommand(program, "scan",
                   "Find the devices on the line: poll every address from --from to --to at every "
                   "rate of --baud (a list such as 4800,9600, or all).",
                   ListUse{.rates = true});
    const CLI::Validator busAddress =
        WholeNumberIn(kFirstBusAddress, kLastBusAddress, "a bus address from " + BusAddresses());
    scan->add_option("--from", texts->from,
                     "The first address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kFirstBusAddress))
        ->type_name("N")
        ->transform(busAddress);
    scan->add_option("--to", texts->to,
                     "The last address to probe, " + BusAddresses() + ", default " +
                         std::to_string(kLastBusAddress))
        ->type_name("N")
        ->transform(busAddress);
    // scan probes every address itself and chooses its own retries.
    scan->excludes(program.app.get_option("--address"));
    scan->excludes(program.app.get_option("--retries"));
    RunsWith(program, scan, [&program, scan, texts] {
        const ScanOptions options = ReadScan(program, *scan, *texts);
        program.status = RunCommand(*program.output, options.line, scan->get_name(), std::nullopt,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return ScanCommand(options, reporter, stop).run();
                                    });
    });
}

} // namespace qv::cli
