#include "get_address_command.h"

#include "command_run.h"
#include "program.h"
#include "reply_check.h"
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
    // The address found is the one this result is about. The sensor answers from its own
    // address with its address in the register; through a MODBUS gateway the reply names the
    // unit asked (250), and only the register tells.
    const int address = line.carriesBusFrames() ? r.reply[0] : FirstRegister(r.reply);
    Reporter::Json json = reporter.base(true, address);
    Reporter::AddAttempts(json, r);
    reporter.result("address: " + std::to_string(address), json);
    return 0;
}

} // namespace

void AddGetAddressCommand(Program& program) {
    CLI::App* getAddress =
        AddCommand(program, "get-address",
                   "Read the bus address of the sensor: a read of register 0 at station 250, "
                   "which any QV2716E answers from its own address. Only one sensor may be on "
                   "the bus.");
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
