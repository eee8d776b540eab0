/*
 * Runs a command's body with a reporter and a stop signal, turning a port failure into an exit
 * status; other exceptions pass through.
 */
#include "command_run.h"

#include "exit_status.h"
#include "port_error.h"

namespace qv::cli {

int RunCommand(LineOutput& output, const CliOptions& line, std::string command,
               std::optional<int> address, const CommandBody& body) {
    const Reporter reporter(line, std::move(command), address, output);
    try {
        // Built inside the try, so it is destroyed before the handler runs.
        const StopSignal stop;
        return body(reporter, stop);
    } catch (const PortError& error) {
        reporter.error(error.what());
        return error.stage() == PortError::Stage::Open ? exit_status::kPortUnavailable
                                                       : exit_status::kNoGoodReply;
    }
}

} // namespace qv::cli
