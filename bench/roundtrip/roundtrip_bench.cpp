// Round trip of a one-register poll, back to back, on the offscreen platform unless
// QT_QPA_PLATFORM names another (scripts/bench runs it on Xvfb as well).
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

#include "painting_setup.h"

#include <QApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyBound = std::chrono::seconds(1);
constexpr double kAimRatio = 1.2;
constexpr double kAimRatioP99 = 2.0;
const std::vector<std::string> kSimOptions{"--wind", "123", "--seed", "1"};

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--polls", "--warmup"}, {});
    const int polls = args.count("--polls", 2000);
    const int warmup = args.count("--warmup", 50);

    // As the program starts its window.
    qv::ChoosePaintingPath();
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
    // The two take turns, a libmodbus read before every poll of the window, so that whatever
    // the machine does meanwhile falls on both alike.
    ModbusMaster master(referenceSim.devicePath(), 9600, 2);
    std::vector<double> reference;
    reference.reserve(static_cast<std::size_t>(polls));
    int referenceFailures = 0;
    int turn = 0;
    const auto libmodbusTurn = [&] {
        std::array<std::uint16_t, 1> registers{};
        const auto start = Clock::now();
        const bool ok = master.readRegisters(0, registers);
        const auto end = Clock::now();
        if (!ok) {
            ++referenceFailures;
        } else if (turn >= warmup) {
            reference.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        ++turn;
    };
    std::fprintf(stderr, "round trip: %d polls through the window and libmodbus in turn...\n",
                 polls);
    const PollTimes tool = rig.pollBackToBack(polls, warmup, kReplyBound, libmodbusTurn);

    const std::string platform = QGuiApplication::platformName().toStdString();
    const Summary t = Summarize(tool.micros);
    const Summary r = Summarize(reference);
    const double p50Ratio = t.p50 / r.p50;
    const double p99Ratio = t.p99 / r.p99;
    PrintRow({"Round trip p50, 1 register, " + platform + " (tool / libmodbus)",
              Fixed(t.p50, 0) + " us", Fixed(r.p50, 0) + " us", Fixed(p50Ratio, 2),
              "<= " + Fixed(kAimRatio, 1), YesNo(p50Ratio <= kAimRatio)});
    PrintRow({"Round trip p99, 1 register, " + platform + " (tool / libmodbus)",
              Fixed(t.p99, 0) + " us", Fixed(r.p99, 0) + " us", Fixed(p99Ratio, 2),
              "<= " + Fixed(kAimRatioP99, 1), YesNo(p99Ratio <= kAimRatioP99)});
    PrintNote("Round trip, " + platform + ": " + std::to_string(t.count) + " polls kept after " +
              std::to_string(warmup) + " warm-up polls each; tool min/max " + Fixed(t.min, 0) +
              "/" + Fixed(t.max, 0) + " us, libmodbus min/max " + Fixed(r.min, 0) + "/" +
              Fixed(r.max, 0) + " us; tool lost " + std::to_string(tool.lost) + ", malformed " +
              std::to_string(tool.malformed) + ", wind shown " + tool.lastValue.toStdString() +
              " (simulator 123); libmodbus failures " + std::to_string(referenceFailures) + ".");
    // The stretches are cut by the link's wake-up for the reply's first bytes.
    PrintNote("Round trip, " + platform + ", the tool's p50 in stretches (" +
              std::to_string(tool.onLine.size()) +
              " polls): request written until the reply's first bytes woke the link (the line "
              "and the simulator) " +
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
