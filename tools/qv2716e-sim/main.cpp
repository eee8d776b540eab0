// qv2716e-sim: a simulated QV2716E wind-speed sensor on a serial line, for tests, benchmarks
// and anyone without the hardware. See --help.

#include "bus_options.h"
#include "serial_line.h"
#include "sim_options.h"
#include "simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal) stay blocked except while the simulator waits
// on the line, so that a signal that comes while a reply is being written ends the run at the
// next wait, with the device given back.
sigset_t InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGHUP);
    return waitMask;
}

// The line the command line chose: served over the network, a device, or a pseudo-terminal.
qv::sim::SerialLine OpenLine(const qv::sim::SimOptions& options) {
    if (options.listen) {
        return qv::sim::SerialLine(*options.listen, options.baud,
                                   qv::sim::GatewayResponseTimeout(options));
    }
    if (!options.device.empty()) {
        return qv::sim::SerialLine(options.device, options.baud);
    }
    return qv::sim::SerialLine(options.baud);
}

} // namespace

// Standard output carries only the help, the version and where to connect; a write of them
// that fails is said (a full disk, a closed pipe), not taken for success.
int PrintOrFail(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qv2716e-sim: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    // A reader of standard output that goes away is a write error, not a death with the line
    // still claimed.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    qv::sim::SimOptions options;
    try {
        options = qv::sim::ParseOptions(args);
    } catch (const qv::sim::OptionError& error) {
        std::fprintf(stderr, "qv2716e-sim: %s\nTry 'qv2716e-sim --help'.\n", error.what());
        return 2;
    }
    if (options.help) {
        return PrintOrFail(qv::sim::UsageText());
    }
    if (options.version) {
        return PrintOrFail(qv::sim::VersionText());
    }

    const sigset_t waitMask = InstallStopHandlers();
    try {
        const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();
        qv::sim::SerialLine line = OpenLine(options);
        // Whoever started the simulator reads this line to learn where to connect; without it
        // nobody can, and the simulator would serve nobody.
        if (PrintOrFail(line.path() + "\n") != 0) {
            return 1;
        }
        qv::sim::Simulator simulator(options, seed, line, gStop, waitMask);
        return simulator.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qv2716e-sim: %s\n", error.what());
        return 1;
    }
}
