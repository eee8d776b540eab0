#include "get_address_command.h"

#include "command_run.h"
#include "program.h"
#include "requests.h"
#include "sensor_line.h"

namespace qv::cli {
namespace {

int RunGetAddress(const CliOptions& options, const Reporter& reporter, const StopSignal& stop) {
    SensorLine line(options, stop);
    const SensorRequest request = AddressRead();
    const ExchangeResult r = line.send(request);
    if (!r.ok) {
        reporter.failure(request.what, r);
        return 1;
    }
    // The address found is the one this result is about.
    const int address = r.reply[0];
    Reporter::Json json = reporter.base(true, address);
    Reporter::AddAttempts(json, r);
    reporter.result("address: " + std::to_string(address), json);
    return 0;
}

} // namespace

void AddGetAddressCommand(Program& program) {
    CLI::App* getAddress =
        AddCommand(program, "get-address", "Read the bus address of the only sensor on the bus.");
    // The command has no options of its own: the line's are all it takes.
    RunsWith(program, getAddress, [&program, getAddress] {
        const CliOptions options = ReadLine(program, *getAddress);
        // It is there to find the address, so its results name none beforehand.
        program.status = RunCommand(*program.output, options, getAddress->get_name(), std::nullopt,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return RunGetAddress(options, reporter, stop);
                                    });
    });
}

} // namespace qv::cli
