// qv2716e-cli: the jobs of the qv2716e-tool window from a shell, for scripts and headless
// machines. See --help.

#include "backup_commands.h"
#include "cli_options.h"
#include "exit_status.h"
#include "get_address_command.h"
#include "info_command.h"
#include "line_output.h"
#include "program.h"
#include "read_command.h"
#include "scan_options.h"
#include "set_address_command.h"
#include "stop_requested.h"
#include "tty_survey.h"
#include "usage_message.h"
#include "watch_command.h"
#include "write_param_command.h"

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace qv::cli::exit_status;

// What a shell makes of a program that a signal ended: 128 and the signal's number. Returned
// only should the signal, once let through, not end the program.
constexpr int kExitBySignal = 128;

// -h or --help was on the line, before the command or after it.
bool HelpAsked(const CLI::App& app) {
    const CLI::App* command = qv::cli::ChosenCommand(app);
    return app.get_help_ptr()->count() > 0 ||
           (command != nullptr && command->get_help_ptr()->count() > 0);
}

// A line that ended in the parser: the help, the version, --list-ports done (CLI::Success), or
// a refusal in the tool's words (the failure message). CLI11 checks the values before it looks
// for --help: a help asked for is still given.
int EndOfParse(qv::cli::Program& program, const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const bool help =
        dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && HelpAsked(program.app);
    const int code =
        help ? program.app.exit(CLI::CallForHelp(), out, err) : program.app.exit(error, out, err);
    std::fputs(err.str().c_str(), stderr);
    if (std::string text = out.str(); !text.empty()) {
        if (text.back() == '\n') {
            text.pop_back();
        }
        program.output->writeLine(text);
    }
    return code == 0 ? program.status : kUsage;
}

// The end of every run: standard output closed and checked. A failed output outweighs the
// command's own status, since its results are lost; a reader that went away is a quiet end.
int Finish(qv::cli::LineOutput& output, int status) {
    if (!output.close() || output.state() == qv::cli::LineOutput::State::Failed) {
        std::fprintf(stderr, "qv2716e-cli: error: %s\n", output.problem().c_str());
        return kOutputFailed;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A closed pipe or a file size limit is a write that fails, said and ended on, not a signal
    // that kills the program with its port in exclusive mode and its summary unwritten.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    qv::cli::LineOutput output(STDOUT_FILENO, "standard output");
    qv::cli::Program program;
    program.machinePorts = [] { return qv::tty::MachinePorts(); };
    program.output = &output;
    qv::cli::AddProgramOptions(program);
    // Each command's file adds its subcommand, whose callback runs it once the line is read.
    qv::cli::AddReadCommand(program);
    qv::cli::AddWatchCommand(program);
    qv::cli::AddInfoCommand(program);
    qv::cli::AddGetAddressCommand(program);
    qv::cli::AddSetAddressCommand(program);
    qv::cli::AddWriteParamCommand(program);
    qv::cli::AddScanCommand(program);
    qv::cli::AddBackupCommand(program);
    qv::cli::AddRestoreCommand(program);

    int stoppedBy = 0;
    try {
        program.app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return Finish(output, EndOfParse(program, error));
    } catch (const qv::cli::StopRequested& stopped) {
        stoppedBy = stopped.signal();
    }
    const int status = Finish(output, program.status);
    if (stoppedBy != 0) {
        // The line is given back and the output closed: the stop ends the program as the signal
        // does by default, so that the caller sees it for what it was.
        std::signal(stoppedBy, SIG_DFL);
        std::raise(stoppedBy);
        return kExitBySignal + stoppedBy;
    }
    return status;
}
