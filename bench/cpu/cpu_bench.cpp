// CPU time of the process that runs the tool's window, as a share of one core.
//
// The window polls every 50 ms (txtTimerSet, cmdOneM) a simulated sensor paced at 9600 baud; the
// CPU time of the whole process is counted. The simulator is a separate process and is not
// counted. For comparison, libmodbus polls another simulator every 50 ms from a plain loop on a
// thread of its own that sleeps between reads; that thread's CPU time is counted, while the
// window waits. (The idle window is measured by qv-bench-launch.)
//
// Options: --seconds S for each of the two (60).

#include "arguments.h"
#include "modbus_master.h"
#include "process_usage.h"
#include "result_row.h"
#include "sim_process.h"
#include "stats.h"
#include "window_rig.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;
constexpr double kCyclingAimPercent = 2.0;
// The wind wanders as a real one does, so that every reply changes what the window shows.
const std::vector<std::string> kSimOptions{"--pace", "--baud", "9600", "--seed", "1"};

// A share of one core: CPU time over wall time, in percent.
double Share(std::chrono::nanoseconds cpu, Clock::duration wall) {
    return 100.0 * std::chrono::duration<double>(cpu).count() /
           std::chrono::duration<double>(wall).count();
}

// libmodbus reading the wind register every period for `span`, sleeping to the next period in
// between. Runs on a thread of its own and returns that thread's CPU share, so that nothing the
// window's thread does is counted.
double LibmodbusSlice(ModbusMaster& master, std::chrono::milliseconds span, int& reads,
                      int& failures) {
    double share = 0;
    std::thread worker([&] {
        std::array<std::uint16_t, 1> registers{};
        const auto cpu0 = ThreadCpuTime();
        const auto start = Clock::now();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (Clock::now() - start < span) {
            next.tv_nsec += kPeriodMs * 1'000'000L;
            if (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (master.readRegisters(0, registers)) {
                ++reads;
            } else {
                ++failures;
            }
        }
        share = Share(ThreadCpuTime() - cpu0, Clock::now() - start);
    });
    worker.join();
    return share;
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--seconds"}, {});
    const double seconds = args.seconds("--seconds", 60.0);
    // The time is cut into slices of about 10 s, the tool's and the reference's taking turns, so
    // that a passing disturbance of the machine spoils one slice of each rather than one side.
    const int slices = std::clamp(static_cast<int>(std::lround(seconds / 10.0)), 1, 6);
    const auto slice = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 / slices));

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    SimProcess sim(kSimOptions);
    SimProcess referenceSim(kSimOptions);
    WindowRig rig(QString::fromStdString(sim.devicePath()));
    if (!rig.portOpen()) {
        std::fprintf(stderr, "qv-bench-cpu: the window could not open %s\n",
                     sim.devicePath().c_str());
        return 1;
    }
    ModbusMaster master(referenceSim.devicePath(), 9600, 2);
    // Let start-up's own work (the first paint, the fonts) settle before measuring.
    rig.idle(std::chrono::milliseconds(500));

    std::vector<double> tool;
    std::vector<double> reference;
    CycleCounts counts;
    long long periods = 0;
    int reads = 0;
    int failures = 0;
    for (int i = 0; i < slices; ++i) {
        std::fprintf(stderr,
                     "cpu: slice %d of %d: the window cycling every %d ms, then libmodbus, "
                     "%.1f s each...\n",
                     i + 1, slices, kPeriodMs, std::chrono::duration<double>(slice).count());
        const auto cpu0 = ProcessCpuTime();
        const auto start = Clock::now();
        const CycleCounts c = rig.cycle(kPeriodMs, slice);
        const auto wall = Clock::now() - start;
        tool.push_back(Share(ProcessCpuTime() - cpu0, wall));
        counts.requests += c.requests;
        counts.replies += c.replies;
        periods += std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() / kPeriodMs;
        // The cycle's last reply comes in before the reference runs.
        rig.idle(std::chrono::milliseconds(100));
        reference.push_back(LibmodbusSlice(master, slice, reads, failures));
    }

    const double t = Percentile(tool, 50);
    const double r = Percentile(reference, 50);
    const auto spread = [](const std::vector<double>& v) {
        const Summary s = Summarize(v);
        return Fixed(s.min, 2) + " to " + Fixed(s.max, 2) + " %";
    };
    const std::string what = slices > 1 ? "median of " + std::to_string(slices) + " slices" : "";
    PrintRow({"CPU polling every 50 ms, " + Fixed(seconds, 0) + " s (share of one core" +
                  (what.empty() ? "" : ", " + what) + ")",
              Fixed(t, 2) + " %", Fixed(r, 2) + " % libmodbus", Fixed(t / r, 1),
              "< " + Fixed(kCyclingAimPercent, 0) + " %", YesNo(t < kCyclingAimPercent)});
    PrintNote("CPU: slices of " + Fixed(std::chrono::duration<double>(slice).count(), 1) +
              " s, tool " + spread(tool) + ", libmodbus " + spread(reference) +
              "; the window sent " + std::to_string(counts.requests) + " polls and decoded " +
              std::to_string(counts.replies) + " replies in " + std::to_string(periods) +
              " periods; libmodbus read " + std::to_string(reads) + " times, " +
              std::to_string(failures) +
              " failures. The aim is on the tool's own figure; libmodbus's is its thread's alone.");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qv::bench::UseOffscreenUnlessChosen();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-cpu: %s\n", e.what());
        return 2;
    }
}
