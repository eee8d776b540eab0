// Round trip of a one-register poll, back to back, on the offscreen platform.
//
// The tool: its window's poll handler (a click on comDoOnce), SerialLink and the receive
// handler, timed from requestWritten (the request has gone to the port) to replyHandled (the
// reply is decoded and shown). The reference: libmodbus's modbus_read_registers of the same
// register, timed around the call. Each talks to a simulated sensor of its own that answers at
// once (no --pace), so the figures are the masters' own overhead plus the pseudo-terminal's.
//
// Options: --polls N (2000), --warmup N (50).

#include "arguments.h"
#include "modbus_master.h"
#include "result_row.h"
#include "sim_process.h"
#include "stats.h"
#include "window_rig.h"

#include <QApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyBound = std::chrono::seconds(1);
constexpr double kAimRatio = 1.5;
const std::vector<std::string> kSimOptions{"--wind", "123", "--seed", "1"};

std::vector<double> LibmodbusRoundTrips(const std::string& device, int count, int warmup,
                                        int& failures) {
    ModbusMaster master(device, 9600, 2);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    std::array<std::uint16_t, 1> registers{};
    for (int i = 0; i < warmup + count; ++i) {
        const auto start = Clock::now();
        const bool ok = master.readRegisters(0, registers);
        const auto end = Clock::now();
        if (!ok) {
            ++failures;
            continue;
        }
        if (i >= warmup) {
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    return micros;
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--polls", "--warmup"}, {});
    const int polls = args.count("--polls", 2000);
    const int warmup = args.count("--warmup", 50);

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    SimProcess toolSim(kSimOptions);
    SimProcess referenceSim(kSimOptions);

    WindowRig rig(QString::fromStdString(toolSim.devicePath()));
    if (!rig.portOpen()) {
        std::fprintf(stderr, "qv-bench-roundtrip: the window could not open %s\n",
                     toolSim.devicePath().c_str());
        return 1;
    }
    std::fprintf(stderr, "round trip: %d polls through the window...\n", polls);
    const PollTimes tool = rig.pollBackToBack(polls, warmup, kReplyBound);
    std::fprintf(stderr, "round trip: %d reads through libmodbus...\n", polls);
    int referenceFailures = 0;
    const std::vector<double> reference =
        LibmodbusRoundTrips(referenceSim.devicePath(), polls, warmup, referenceFailures);

    const Summary t = Summarize(tool.micros);
    const Summary r = Summarize(reference);
    const double p50Ratio = t.p50 / r.p50;
    const double p99Ratio = t.p99 / r.p99;
    PrintRow({"Round trip p50, 1 register (tool / libmodbus)", Fixed(t.p50, 0) + " us",
              Fixed(r.p50, 0) + " us", Fixed(p50Ratio, 2), "<= " + Fixed(kAimRatio, 1),
              YesNo(p50Ratio <= kAimRatio)});
    PrintRow({"Round trip p99, 1 register (tool / libmodbus)", Fixed(t.p99, 0) + " us",
              Fixed(r.p99, 0) + " us", Fixed(p99Ratio, 2), "-", "-"});
    PrintNote("Round trip: " + std::to_string(t.count) + " polls kept after " +
              std::to_string(warmup) + " warm-up polls each; tool min/max " + Fixed(t.min, 0) +
              "/" + Fixed(t.max, 0) + " us, libmodbus min/max " + Fixed(r.min, 0) + "/" +
              Fixed(r.max, 0) + " us; tool lost " + std::to_string(tool.lost) + ", malformed " +
              std::to_string(tool.malformed) + ", wind shown " + tool.lastValue.toStdString() +
              " (simulator 123); libmodbus failures " + std::to_string(referenceFailures) + ".");
    // The stretches are cut by the port's bytesWritten and readyRead signals; a poll whose
    // signals came in another order (the port wrote before the event loop saw it) has none.
    PrintNote("Round trip, the tool's p50 in stretches (" + std::to_string(tool.toDevice.size()) +
              " polls): request handed to the port until the port reported it written " +
              Fixed(Percentile(tool.toDevice, 50), 0) + " us; then the line and the simulator " +
              Fixed(Percentile(tool.onLine, 50), 0) + " us; reply arrived until decoded " +
              Fixed(Percentile(tool.toDecoded, 50), 0) + " us.");
    return tool.lost == 0 && tool.malformed == 0 && referenceFailures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qv::bench::UseOffscreenUnlessChosen();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-roundtrip: %s\n", e.what());
        return 2;
    }
}
