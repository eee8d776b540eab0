#pragma once

#include "child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

// The simulated sensor (qv2716e-sim) as a child process on a pseudo-terminal of its own. Its
// CPU time is its own: getrusage RUSAGE_SELF in the benchmark does not count it.
class SimProcess {
public:
    // Starts the simulator with these options and waits (at most ten seconds) for the device
    // path it prints first. Throws std::runtime_error when it does not start.
    explicit SimProcess(const std::vector<std::string>& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& devicePath() const { return device_; }

private:
    std::unique_ptr<ChildProcess> child_;
    std::string device_;
};

// The simulator built beside the benchmarks.
std::string SimulatorPath();

} // namespace qv::bench
