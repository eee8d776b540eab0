// CPU of polling every 50 ms on a real X server, side by side with other MODBUS masters.
//
// Run with DISPLAY naming an X server (scripts/bench starts Xvfb) and --xserver PID so that the
// server's own CPU time is counted beside each row. Every row is a process of its own, started
// afresh for each window of measurement and polling a simulated sensor of its own paced at 9600
// baud:
//   window    the tool's window as the program builds it (with its extras), shown, cycling
//   hidden    the same, never shown: what is left without painting
//   extras    the shown window with the trend (风速曲线) and statistics (通讯统计) windows open
//   cli       qv2716e-cli watch --interval 50
//   libmodbus a plain C loop: modbus_read_registers, then clock_nanosleep to the next period
//   mbpoll    mbpoll -l 50 (when installed)
//   qtloop    an empty Qt event loop on the X server with a 50 ms timer
//   idle      the shown window with its port open, not polling
// The rows take turns: round after round, every row runs one window, so that a passing
// disturbance of the machine spoils one window of each rather than one row. A row's figure is
// the median of its windows, given with their spread.
//
// Every master asks for 1 register from register 0, the window's poll as it starts.
//
// Orchestrator: qv-bench-x11 --xserver PID [--seconds S (20)] [--rounds N (4)] [--cli PATH]
//                            [--rows window,hidden,extras,cli,mbpoll,qtloop,idle]
// A row's own process:  qv-bench-x11 --role ROLE --device DEV (prints "ready" once settled)

#include "arguments.h"
#include "child_process.h"
#include "modbus_master.h"
#include "result_row.h"
#include "sim_process.h"
#include "stats.h"
#include "window_rig.h"

#include "cursor_blink_rest.h"
#include "painting_setup.h"
#include "service_extras.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 50;
// Every master asks for what the window asks for as it starts: 1 register from register 0.
constexpr int kRegisters = 1;
constexpr double kCyclingAimPercent = 1.0;
constexpr double kAimRatio = 3.0;
constexpr double kExtrasAimPercent = 0.5;
// Start-up (first paint, fonts, the port's opening) settles before a window is measured.
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kReadyBound = std::chrono::seconds(20);
const std::vector<std::string> kSimOptions{"--pace", "--baud", "9600", "--seed", "1"};

// ---- the rows' own processes -------------------------------------------------------------

void SayReady() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int RunWindowRole(int argc, char** argv, const std::string& role, const std::string& device) {
    // As the program starts its window.
    qv::ChoosePaintingPath();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    (void)argc;
    WindowRig rig(QString::fromStdString(device), role != "hidden");
    // The program always builds the extras beside its window; they listen to every exchange.
    qv::ServiceExtras extras(rig.window(), [](const qv::Message&) {});
    qv::CursorBlinkRest cursorRest;
    if (!rig.portOpen()) {
        std::fprintf(stderr, "qv-bench-x11: the window could not open %s\n", device.c_str());
        return 1;
    }
    if (role == "extras") {
        extras.trendAction()->trigger();
        extras.statisticsAction()->trigger();
    }
    if (role != "idle") {
        rig.startCycle(kPeriodMs);
    }
    // Idle is measured as a user leaves the window on a bench: past the moment the cursor rests.
    const auto settle = role == "idle" ? kSettle + qv::CursorBlinkRest::kRestAfter : kSettle;
    QTimer::singleShot(settle, &app, &SayReady);
    return QApplication::exec();
}

int RunQtLoopRole(char** argv) {
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [] {});
    tick.start(kPeriodMs);
    QTimer::singleShot(kSettle, &app, &SayReady);
    return QApplication::exec();
}

int RunLibmodbusRole(const std::string& device) {
    ModbusMaster master(device, 9600, 2);
    std::array<std::uint16_t, kRegisters> registers{};
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const auto readyAt = Clock::now() + kSettle;
    bool said = false;
    for (;;) {
        next.tv_nsec += kPeriodMs * 1'000'000L;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        master.readRegisters(0, registers);
        if (!said && Clock::now() >= readyAt) {
            SayReady();
            said = true;
        }
    }
}

// ---- the orchestrator -------------------------------------------------------------------

// CPU time (user + system, every thread) and context switches of a process, from /proc.
struct Usage {
    double cpuSeconds = 0;
    long long switches = 0;
};

Usage ReadUsage(int pid) {
    Usage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields are counted from the parenthesis that ends it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) {
        f.push_back(s);
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    u.cpuSeconds = (std::stod(f.at(11)) + std::stod(f.at(12))) / tick;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream status(tasks + "/" + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);) {
                const auto colon = line.find(':');
                if (line.starts_with("voluntary_ctxt_switches") ||
                    line.starts_with("nonvoluntary_ctxt_switches")) {
                    u.switches += std::stoll(line.substr(colon + 1));
                }
            }
        }
        closedir(dir);
    }
    return u;
}

struct Row {
    Row(std::string n, std::string r, std::vector<std::string> c = {})
        : name(std::move(n)), role(std::move(r)), command(std::move(c)) {}

    std::string name;                 // as the table shows it
    std::string role;                 // ours, or empty for a program of its own
    std::vector<std::string> command; // for a program of its own; DEV stands for the device
    std::vector<double> share;        // percent of one core, per window
    std::vector<double> xshare;       // the X server's share over the same window
    std::vector<double> perPollUs;    // CPU per period
    std::vector<double> switchesPerPoll;
};

struct Window {
    double share;
    double xshare;
    double perPollUs;
    double switchesPerPoll;
};

Window Measure(const Row& row, const std::string& self, int xserver,
               std::chrono::milliseconds span) {
    std::vector<std::string> args =
        row.role.empty() ? row.command
                         : std::vector<std::string>{self, "--role", row.role, "--device", "DEV"};
    // A simulator of its own for every window: each starts from the same state.
    SimProcess sim(kSimOptions);
    for (std::string& word : args) {
        if (word == "DEV") {
            word = sim.devicePath();
        }
    }
    // A row of this program says "ready" once settled; another program's output is thrown away.
    const bool ours = !row.role.empty();
    ChildProcess process(args, ours ? ChildProcess::Output::Pipe : ChildProcess::Output::Discard);
    if (ours) {
        const auto deadline = Clock::now() + kReadyBound;
        for (std::optional<std::string> line; line != "ready";) {
            line = process.readLine(deadline);
            if (!line) {
                throw std::runtime_error("a row's process did not get ready");
            }
        }
    } else {
        std::this_thread::sleep_for(kSettle);
    }
    const Usage u0 = ReadUsage(process.pid());
    const Usage x0 = ReadUsage(xserver);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const Usage u1 = ReadUsage(process.pid());
    const Usage x1 = ReadUsage(xserver);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double periods = wall * 1000.0 / kPeriodMs;
    return {100.0 * (u1.cpuSeconds - u0.cpuSeconds) / wall,
            100.0 * (x1.cpuSeconds - x0.cpuSeconds) / wall,
            1e6 * (u1.cpuSeconds - u0.cpuSeconds) / periods,
            static_cast<double>(u1.switches - u0.switches) / periods};
}

std::string Spread(const std::vector<double>& v, int decimals) {
    const Summary s = Summarize(v);
    return Fixed(s.min, decimals) + "-" + Fixed(s.max, decimals);
}

int RunOrchestrator(const Arguments& args, const std::string& self) {
    const double seconds = args.seconds("--seconds", 20.0);
    const int rounds = args.count("--rounds", 4);
    const int xserver = args.count("--xserver", 1);
    const std::string cli = args.text("--cli", "qv2716e-cli");
    const auto span = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    if (std::getenv("DISPLAY") == nullptr) {
        throw std::runtime_error("DISPLAY is not set: start an X server (scripts/bench does)");
    }

    std::vector<Row> rows{
        {"window shown", "window"},
        {"window hidden", "hidden"},
        {"window + trend + statistics", "extras"},
        {"qv2716e-cli watch",
         "",
         {cli, "--port", "DEV", "--address", "2", "watch", "--count", "1", "--interval", "50"}},
        {"plain libmodbus loop", "libmodbus"},
        {"mbpoll",
         "",
         {"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "2", "-t", "4", "-r", "1", "-c",
          "1", "-l", "50", "-q", "DEV"}},
        {"empty Qt loop, 50 ms timer", "qtloop"},
        {"window idle, port open", "idle"},
    };
    const bool haveMbpoll = system("command -v mbpoll >/dev/null 2>&1") == 0;
    if (!haveMbpoll) {
        std::erase_if(rows, [](const Row& r) { return r.name == "mbpoll"; });
    }
    // --rows picks rows by role (mbpoll and cli by those names); the libmodbus loop is always
    // measured, as every ratio is to it.
    if (args.has("--rows")) {
        const std::string wanted = "," + args.text("--rows", "") + ",libmodbus,";
        std::erase_if(rows, [&](const Row& r) {
            const std::string key =
                r.role.empty() ? (r.name == "mbpoll" ? "mbpoll" : "cli") : r.role;
            return wanted.find("," + key + ",") == std::string::npos;
        });
    }
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : rows) {
            std::fprintf(stderr, "x11: round %d of %d: %s, %.0f s...\n", round + 1, rounds,
                         row.name.c_str(), seconds);
            const Window w = Measure(row, self, xserver, span);
            row.share.push_back(w.share);
            row.xshare.push_back(w.xshare);
            row.perPollUs.push_back(w.perPollUs);
            row.switchesPerPoll.push_back(w.switchesPerPoll);
        }
    }

    const auto median = [](const std::vector<double>& v) { return Percentile(v, 50); };
    const auto find = [&](const std::string& role) -> const Row* {
        for (const Row& r : rows) {
            if (r.role == role) {
                return &r;
            }
        }
        return nullptr;
    };
    const double reference = median(find("libmodbus")->share);
    const Row* const shown = find("window");
    for (const Row& row : rows) {
        const double t = median(row.share);
        std::string aim = "-";
        std::string met = "-";
        if (row.role == "window") {
            aim = "<= " + Fixed(kCyclingAimPercent, 1) + " %, <= " + Fixed(kAimRatio, 0) + " x";
            met = YesNo(t <= kCyclingAimPercent && t / reference <= kAimRatio);
        } else if (row.role == "extras" && shown != nullptr) {
            const double added = t - median(shown->share);
            aim = "adds <= " + Fixed(kExtrasAimPercent, 1) + " % (adds " + Fixed(added, 2) + ")";
            met = YesNo(added <= kExtrasAimPercent);
        }
        PrintRow({"X11, " + row.name + " (share of one core; X server)",
                  Fixed(t, 2) + " % (" + Spread(row.share, 2) + "); X " +
                      Fixed(median(row.xshare), 2) + " %",
                  row.role == "libmodbus" ? "-" : Fixed(reference, 2) + " % libmodbus",
                  row.role == "libmodbus" ? "-" : Fixed(t / reference, 1), aim, met});
    }
    std::string perPoll = "X11, per period of 50 ms (CPU, context switches):";
    for (const Row& row : rows) {
        perPoll += " " + row.name + " " + Fixed(median(row.perPollUs), 0) + " us, " +
                   Fixed(median(row.switchesPerPoll), 1) + ";";
    }
    PrintNote(perPoll);
    PrintNote("X11: Xvfb, " + std::to_string(rounds) + " rounds of " + Fixed(seconds, 0) +
              " s windows, rows taking turns, each row a fresh process polling a simulator paced "
              "at 9600 baud; figures are medians with the spread of the windows; the X server's "
              "CPU is measured over each row's own windows.");
    return 0;
}

int Run(int argc, char** argv) {
    const Arguments args(
        argc, argv, {"--role", "--device", "--seconds", "--rounds", "--xserver", "--cli", "--rows"},
        {});
    const std::string role = args.text("--role", "");
    const std::string device = args.text("--device", "");
    if (role == "window" || role == "hidden" || role == "extras" || role == "idle") {
        return RunWindowRole(argc, argv, role, device);
    }
    if (role == "qtloop") {
        return RunQtLoopRole(argv);
    }
    if (role == "libmodbus") {
        return RunLibmodbusRole(device);
    }
    if (!role.empty()) {
        throw std::invalid_argument("unknown role " + role);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot find this program's own path");
    }
    return RunOrchestrator(args, std::string(self, static_cast<std::size_t>(n)));
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-x11: %s\n", e.what());
        return 2;
    }
}
