// qv2716e-sim: a simulated QV2716E wind-speed sensor on a serial line, for tests, benchmarks
// and anyone without the hardware. See --help.

#include "serial_line.h"
#include "sim_options.h"
#include "simulator.h"

#include <csignal>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
}

// SIGTERM and SIGINT stay blocked except while the simulator waits on the line, so that a
// signal that comes while a reply is being written ends the run at the next wait.
sigset_t InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    return waitMask;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    qv::sim::SimOptions options;
    try {
        options = qv::sim::ParseOptions(args);
    } catch (const qv::sim::OptionError& error) {
        std::fprintf(stderr, "qv2716e-sim: %s\nTry 'qv2716e-sim --help'.\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(qv::sim::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qv::sim::VersionText().c_str(), stdout);
        return 0;
    }

    const sigset_t waitMask = InstallStopHandlers();
    try {
        const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();
        qv::sim::SerialLine line = options.device.empty()
                                       ? qv::sim::SerialLine(options.baud)
                                       : qv::sim::SerialLine(options.device, options.baud);
        // Whoever started the simulator reads this line to learn where to connect.
        std::printf("%s\n", line.path().c_str());
        std::fflush(stdout);
        qv::sim::Simulator simulator(options, seed, line, gStop, waitMask);
        return simulator.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qv2716e-sim: %s\n", error.what());
        return 1;
    }
}
