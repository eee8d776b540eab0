/*
 * Adds the info command to the program and runs it as a single request and reply. Registration
 * stores a callback; once the command line is parsed, the callback reads the options, turns the
 * typed address into a station number and hands RunInfo to RunCommand, which supplies the reporter
 * and the stop signal. RunInfo opens the exchange, sends the request and reports either the text
 * or the fault. The status it returns travels back through RunCommand into program.status, from
 * which main takes the exit status.
 */
#include "info_command.h"

#include "command_run.h"
#include "option_checks.h"
#include "program.h"
#include "reply_check.h"
#include "requests.h"
#include "sensor_line.h"

namespace qv::cli {
namespace {

// Carries the common line options together with the station number worked out from them, so that
// RunInfo needs no access to the parser or to the typed text.
struct InfoOptions {
    CliOptions line;
    // The address rounded to nearest, as the window's device-information read takes it.
    std::uint8_t address = 2;
};

// Returns 0 once a reply has been reported and 1 when the exchange ended without a usable one.
int RunInfo(const InfoOptions& options, const Reporter& reporter, const StopSignal& stop) {
    // A local object, so the line is given up on both return paths when the function ends.
    SensorLine line(options.line, stop);
    const SensorRequest request = DeviceInfo(options.address);
    const ExchangeResult r = line.send(request);
    if (!r.ok) {
        reporter.failure(request.what, r);
        return 1;
    }
    // A reply that yields no text is still reported as a success, with an empty string for "info",
    // so the field is present in each successful result.
    const std::string info = DeviceInfoText(r.reply).value_or(std::string());
    // No address is passed here, unlike in get-address: the station is known beforehand and was
    // given to RunCommand.
    Reporter::Json json = reporter.base(true);
    json["info"] = info;
    Reporter::AddAttempts(json, r);
    reporter.result("device information: " + info, json);
    return 0;
}

} // namespace

void AddInfoCommand(Program& program) {
    CLI::App* info = AddCommand(program, "info",
                                "Read the device information (function 0x26): eleven characters "
                                "from a sixteen-byte reply.");
    info->footer("The address is --address rounded to the nearest whole number, as the window "
                 "takes it for this request.");
    // The pointer info is captured by value because it is a local that is gone when the callback
    // runs; program is captured by reference and has to outlive the parse.
    RunsWith(program, info, [&program, info] {
        // The 0 only fills the field until the typed address has been checked below; it replaces
        // the default of 2 and is not sent.
        InfoOptions options{ReadLine(program, *info), 0};
        const std::string& typed = options.line.addressText;
        // The address is settled before RunCommand is called, so a refused value is met before
        // RunInfo can create the line.
        options.address =
            Take(CheckDeviceInfoAddress(typed), {{Input::Station, "--address", typed}});
        program.status =
            RunCommand(*program.output, options.line, info->get_name(), options.address,
                       [&](const Reporter& reporter, const StopSignal& stop) {
                           return RunInfo(options, reporter, stop);
                       });
    });
}

} // namespace qv::cli
