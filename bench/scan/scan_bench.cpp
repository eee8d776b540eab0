// qv2716e-cli scan over a whole bus against the least time it can take.
//
// The simulated sensor runs with --pace and three sensors at addresses spread over the range
// (2, 100 and 200), all at the rate scanned. The real command line scans addresses 1 to --to
// (247) at that rate with its default reply timeout; the wall time from starting it to its exit
// is set against its floor (FloorOfScan): every empty address costs at least the poll's wire
// time and the whole reply timeout, every sensor's address the wire time of its frames.
//
// Options: --to N (247), --bauds LIST (9600,19200).

#include "arguments.h"
#include "cli_run.h"
#include "result_row.h"
#include "sim_process.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::bench;

constexpr double kAimRatio = 1.1;
const std::vector<std::string> kSensorAddresses{"2", "100", "200"};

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
        const CliRun run =
            RunToEnd({QV_CLI_PATH, "--port", sim.devicePath(), "--baud", std::to_string(baud),
                      "--json", "scan", "--to", std::to_string(to)});
        const std::string found = "\"found\":" + std::to_string(sensors) + ",";
        const bool right = run.out.find(found) != std::string::npos;

        const ScanFloor floor = FloorOfScan(baud, to, sensors);
        const double ratio = run.seconds / floor.seconds;
        PrintRow({"Scan 1-" + std::to_string(to) + " at " + std::to_string(baud) + " baud, " +
                      std::to_string(sensors) + (sensors == 1 ? " sensor" : " sensors") +
                      " (wall / floor)",
                  Fixed(run.seconds, 2) + " s", Fixed(floor.seconds, 2) + " s", Fixed(ratio, 3),
                  "<= " + Fixed(kAimRatio, 1), YesNo(ratio <= kAimRatio)});
        PrintNote("Scan " + std::to_string(baud) + ": reply timeout " +
                  std::to_string(floor.timeout.count()) + " ms, floor per address " +
                  Fixed(floor.perAddress * 1000, 2) + " ms; exit status " +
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
