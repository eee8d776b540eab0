// The tool's round trip on a paced line against the wire time of its frames.
//
// The simulated sensor runs with --pace: it answers no sooner than the request could have come
// in at the line's rate and sends its reply one character at a time at that rate. The window
// chooses the same rate in its rate list and polls 1 and 8 registers back to back; the median
// time from requestWritten to replyHandled is set against the wire time of the exchange at 10
// bits a character: the poll's 9 bytes (with its trailing 0x00) and the reply's 2n + 5.
//
// Options: --polls N per case (200), --warmup N (5).

#include "arguments.h"
#include "result_row.h"
#include "sim_process.h"
#include "stats.h"
#include "window_rig.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace qv::bench;

constexpr auto kReplyBound = std::chrono::seconds(1);
constexpr double kAimRatio = 1.05;
constexpr int kBitsPerCharacter = 10; // start bit, 8 data bits, stop bit
constexpr int kPollBytes = 9;         // the eight-byte request and the trailing 0x00
// What the simulator's pacing leaves out of the computed wire time: it starts its reply after the
// eight request bytes it serves (not after the trailing 0x00), and a reply character counts as
// sent when it is written at the start of its slot, not at its end.
constexpr int kCharactersOutsideSchedule = 2;

double CharacterMs(int baud) {
    return 1000.0 * kBitsPerCharacter / baud;
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--polls", "--warmup"}, {});
    const int polls = args.count("--polls", 200);
    const int warmup = args.count("--warmup", 5);

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    bool clean = true;
    for (const int baud : {9600, 19200}) {
        SimProcess sim({"--pace", "--baud", std::to_string(baud), "--wind", "123", "--seed", "1"});
        WindowRig rig(QString::fromStdString(sim.devicePath()));
        rig.chooseRate(baud);
        if (!rig.portOpen() || rig.window().commRate() != baud) {
            std::fprintf(stderr, "qv-bench-wire: the window could not open %s at %d baud\n",
                         sim.devicePath().c_str(), baud);
            return 1;
        }
        for (const int registers : {1, 8}) {
            std::fprintf(stderr, "wire: %d baud, %d register(s), %d polls...\n", baud, registers,
                         polls);
            rig.setDataLength(registers);
            const PollTimes times = rig.pollBackToBack(polls, warmup, kReplyBound);
            const Summary s = Summarize(times.micros);
            const int characters = kPollBytes + 2 * registers + 5;
            const double wireMs = characters * CharacterMs(baud);
            const double measuredMs = s.p50 / 1000.0;
            const double ratio = measuredMs / wireMs;
            const double scheduleMs = (characters - kCharactersOutsideSchedule) * CharacterMs(baud);
            PrintRow({"Wire " + std::to_string(baud) + " baud, " + std::to_string(registers) +
                          (registers == 1 ? " register" : " registers") + " (p50 / wire time)",
                      Fixed(measuredMs, 2) + " ms", Fixed(wireMs, 2) + " ms", Fixed(ratio, 3),
                      "<= " + Fixed(kAimRatio, 2), YesNo(ratio <= kAimRatio)});
            PrintNote("Wire " + std::to_string(baud) + "/" + std::to_string(registers) + ": " +
                      std::to_string(s.count) + " polls, p99 " + Fixed(s.p99 / 1000.0, 2) +
                      " ms; the simulator's paced schedule is " + Fixed(scheduleMs, 2) +
                      " ms, so the tool, the pseudo-terminal and the simulator's timers add " +
                      Fixed(measuredMs - scheduleMs, 2) + " ms at p50; lost " +
                      std::to_string(times.lost) + ", malformed " +
                      std::to_string(times.malformed) + ".");
            clean = clean && times.lost == 0 && times.malformed == 0;
        }
    }
    return clean ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qv::bench::UseOffscreenUnlessChosen();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-wire: %s\n", e.what());
        return 2;
    }
}
