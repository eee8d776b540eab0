// qv2716e-cli scan over a whole bus against the least time it can take.
//
// The simulated sensor runs with --pace and three sensors at addresses spread over the range
// (2, 100 and 200), all at the rate scanned. The real command line scans addresses 1 to --to
// (247) at that rate with its default reply timeout; the wall time from starting it to its exit
// is set against its floor: every address costs at least the poll's wire time and the reply
// timeout (an empty address waits for the whole of it), and every sensor found adds the wire
// time of its replies (the poll's 7 bytes and the device information's 16) and of the device
// information request (8 bytes).
//
// Options: --to N (247), --bauds LIST (9600,19200).

#include "arguments.h"
#include "line_timing.h"
#include "result_row.h"
#include "scan_policy.h"
#include "sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;

constexpr double kAimRatio = 1.1;
constexpr std::size_t kPollBytes = 8; // the poll as the command line sends it, without the 0x00
constexpr std::size_t kInfoRequestBytes = 8;
const std::vector<std::string> kSensorAddresses{"2", "100", "200"};

struct ScanRun {
    double seconds = 0;
    int status = -1;
    std::string out;
};

// The command line run to its end, its standard output read through a pipe.
ScanRun RunScan(const std::vector<std::string>& options) {
    std::vector<std::string> args{QV_CLI_PATH};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error(std::string("cannot start ") + QV_CLI_PATH);
    }
    ScanRun run;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double WireSeconds(int baud, std::size_t bytes) {
    return std::chrono::duration<double>(qv::WireTime(bytes, baud)).count();
}

std::vector<int> Rates(const std::string& list) {
    std::vector<int> rates;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        rates.push_back(std::stoi(list.substr(from, comma - from)));
        if (comma == std::string::npos) {
            return rates;
        }
        from = comma + 1;
    }
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv, {"--to", "--bauds"}, {});
    const int to = args.count("--to", 247);
    if (to > 247) {
        throw std::invalid_argument("--to must be 1 to 247");
    }
    bool clean = true;
    for (const int baud : Rates(args.text("--bauds", "9600,19200"))) {
        std::string addresses;
        for (const std::string& a : kSensorAddresses) {
            if (std::stoi(a) <= to) {
                addresses += (addresses.empty() ? "" : ",") + a;
            }
        }
        const int sensors = static_cast<int>(std::count(addresses.begin(), addresses.end(), ',') +
                                             (addresses.empty() ? 0 : 1));
        std::vector<std::string> simOptions{"--pace", "--baud", std::to_string(baud), "--seed",
                                            "1"};
        if (!addresses.empty()) {
            simOptions.insert(simOptions.end(), {"--address", addresses});
        }
        SimProcess sim(simOptions);
        std::fprintf(stderr, "scan: addresses 1 to %d at %d baud, %d sensors...\n", to, baud,
                     sensors);
        const ScanRun run = RunScan({"--port", sim.devicePath(), "--baud", std::to_string(baud),
                                     "--json", "scan", "--to", std::to_string(to)});
        const std::string found = "\"found\":" + std::to_string(sensors) + ",";
        const bool right = run.out.find(found) != std::string::npos;

        const double timeout =
            std::chrono::duration<double>(qv::scan::ReplyWait(baud, qv::scan::kProbeReplyLength))
                .count();
        const double perAddress = WireSeconds(baud, kPollBytes) + timeout;
        const double perSensor = WireSeconds(baud, qv::scan::kProbeReplyLength + kInfoRequestBytes +
                                                       qv::kDeviceInfoReplyLength);
        const double floor = perAddress * to + perSensor * sensors;
        const double ratio = run.seconds / floor;
        PrintRow({"Scan 1-" + std::to_string(to) + " at " + std::to_string(baud) + " baud, " +
                      std::to_string(sensors) + (sensors == 1 ? " sensor" : " sensors") +
                      " (wall / floor)",
                  Fixed(run.seconds, 2) + " s", Fixed(floor, 2) + " s", Fixed(ratio, 3),
                  "<= " + Fixed(kAimRatio, 1), YesNo(ratio <= kAimRatio)});
        PrintNote("Scan " + std::to_string(baud) + ": reply timeout " + Fixed(timeout * 1000, 0) +
                  " ms, floor per address " + Fixed(perAddress * 1000, 2) + " ms; exit status " +
                  std::to_string(run.status) +
                  (right ? ", every sensor found." : ", NOT every sensor found."));
        clean = clean && right && run.status == 0;
    }
    return clean ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv-bench-scan: %s\n", e.what());
        return 2;
    }
}
