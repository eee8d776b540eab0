// Start-up time and memory: the tool's window against a bare Qt Widgets window with the same
// controls.
//
// Each run reads CLOCK_MONOTONIC, then starts the program as a new process; the program prints
// CLOCK_MONOTONIC at its first paint and its peak resident set (FirstPaintProbe). Start-up is
// the difference: loading the program and its libraries, the application object, the window
// with its controls and, for the tool, the opening of COM1 (here a pseudo-terminal), up to the
// first paint. The two programs take turns, after one run each that is not kept (it also writes
// the census of the tool's controls that the bare program rebuilds).
//
// Idle: both programs are started once more and left alone after their first paint, the tool
// with its port open; each reports the CPU share of its own process over that time.
//
// Options: --runs N (10), --idle SECONDS (60), --tool PATH, --bare PATH.

#include "arguments.h"
#include "process_usage.h"
#include "pty_pair.h"
#include "result_row.h"
#include "stats.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace qv::bench;

constexpr double kAimTime = 1.3;
constexpr double kAimMemory = 1.2;
constexpr double kAimIdlePercent = 0.1;

// A program started and not yet finished.
struct Child {
    std::string name;
    pid_t pid = 0;
    int output = -1;
    std::int64_t startedNs = 0;
};

// What a program reported.
struct Report {
    double startupMs = 0;
    double peakMiB = 0;
    double idlePercent = -1; // -1 when it did not measure its idle time
};

Child Start(const std::vector<std::string>& command) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    Child child{command[0]};
    child.startedNs = MonotonicNs();
    const int spawned = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + command[0]);
    }
    child.output = out[0];
    return child;
}

// Reads the program's report to its end and waits for it.
Report Finish(Child& child) {
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(child.output, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(child.output);
    int status = 0;
    waitpid(child.pid, &status, 0);

    long long shownNs = 0;
    long peakKiB = 0;
    if (std::sscanf(text.c_str(), "shown_ns %lld\nmaxrss_kib %ld", &shownNs, &peakKiB) != 2 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(child.name + " did not report its first paint");
    }
    Report report{double(shownNs - child.startedNs) / 1e6, double(peakKiB) / 1024.0};
    const std::size_t idle = text.find("idle_cpu_percent ");
    if (idle != std::string::npos) {
        report.idlePercent = std::strtod(text.c_str() + idle + 17, nullptr);
    }
    return report;
}

Report RunOnce(const std::vector<std::string>& command) {
    Child child = Start(command);
    return Finish(child);
}

std::string Spread(const std::vector<double>& v, int decimals) {
    const Summary s = Summarize(v);
    return Fixed(s.min, decimals) + " to " + Fixed(s.max, decimals);
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--runs", "--idle", "--tool", "--bare"}, {});
    const int runs = args.count("--runs", 10);
    const double idle = args.seconds("--idle", 60.0);
    const std::string idleSeconds = Fixed(idle, idle == std::floor(idle) ? 0 : 1);
    const std::string tool = args.text("--tool", QV_BENCH_STARTUP_PATH);
    const std::string bare = args.text("--bare", QV_BENCH_BARE_PATH);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // COM1 of the tool is a pseudo-terminal, so its start-up opens a port as it does in use.
    const PtyPair line;
    char censusPath[] = "/tmp/qv-bench-census-XXXXXX";
    const int censusFd = mkstemp(censusPath);
    if (censusFd < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    ::close(censusFd);
    const std::vector<std::string> toolCommand{tool, "--port", "1=" + line.slavePath()};
    std::vector<std::string> censusCommand = toolCommand;
    censusCommand.insert(censusCommand.begin() + 1, {"--census", censusPath});
    const std::vector<std::string> bareCommand{bare, censusPath};

    std::vector<double> toolMs, bareMs, toolMiB, bareMiB;
    double toolIdlePercent = -1;
    double bareIdlePercent = -1;
    try {
        RunOnce(censusCommand);
        RunOnce(bareCommand);
        for (int i = 0; i < runs; ++i) {
            const Report t = RunOnce(toolCommand);
            const Report b = RunOnce(bareCommand);
            toolMs.push_back(t.startupMs);
            toolMiB.push_back(t.peakMiB);
            bareMs.push_back(b.startupMs);
            bareMiB.push_back(b.peakMiB);
            std::fprintf(stderr, "start-up run %d: tool %.1f ms %.1f MiB, bare %.1f ms %.1f MiB\n",
                         i + 1, t.startupMs, t.peakMiB, b.startupMs, b.peakMiB);
        }
        // Both windows idle side by side: each mostly sleeps, so neither disturbs the other.
        std::fprintf(stderr, "idle: both windows for %s s...\n", idleSeconds.c_str());
        std::vector<std::string> toolIdle = toolCommand;
        toolIdle.insert(toolIdle.begin() + 1, {"--idle", idleSeconds});
        Child toolChild = Start(toolIdle);
        Child bareChild = Start({bare, "--idle", idleSeconds, censusPath});
        toolIdlePercent = Finish(toolChild).idlePercent;
        bareIdlePercent = Finish(bareChild).idlePercent;
    } catch (...) {
        std::remove(censusPath);
        throw;
    }
    std::remove(censusPath);

    const double tMs = Percentile(toolMs, 50);
    const double bMs = Percentile(bareMs, 50);
    const double tMiB = Percentile(toolMiB, 50);
    const double bMiB = Percentile(bareMiB, 50);
    const std::string median = " (median of " + std::to_string(runs) + ")";
    PrintRow({"Start-up to first paint" + median, Fixed(tMs, 1) + " ms", Fixed(bMs, 1) + " ms bare",
              Fixed(tMs / bMs, 2), "<= " + Fixed(kAimTime, 1), YesNo(tMs / bMs <= kAimTime)});
    PrintRow({"Peak RSS at first paint" + median, Fixed(tMiB, 1) + " MiB",
              Fixed(bMiB, 1) + " MiB bare", Fixed(tMiB / bMiB, 2), "<= " + Fixed(kAimMemory, 1),
              YesNo(tMiB / bMiB <= kAimMemory)});
    PrintRow({"CPU idle, port open, " + idleSeconds + " s (share of one core)",
              Fixed(toolIdlePercent, 3) + " %", Fixed(bareIdlePercent, 3) + " % bare",
              bareIdlePercent > 0 ? Fixed(toolIdlePercent / bareIdlePercent, 2) : "-",
              "< " + Fixed(kAimIdlePercent, 1) + " % (near 0)",
              YesNo(toolIdlePercent >= 0 && toolIdlePercent < kAimIdlePercent)});
    PrintNote("Start-up: tool " + Spread(toolMs, 1) + " ms, bare " + Spread(bareMs, 1) +
              " ms; peak RSS tool " + Spread(toolMiB, 1) + " MiB, bare " + Spread(bareMiB, 1) +
              " MiB. The bare program rebuilds the tool's controls (same kinds, number, places, "
              "texts and fonts) from stock widgets, without the serial port.");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-launch: %s\n", e.what());
        return 2;
    }
}
