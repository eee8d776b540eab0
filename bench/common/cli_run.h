#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qv::bench {

// A command line program run to its end: its wall time from start to exit, its exit status (-1
// when a signal ended it) and its standard output.
struct CliRun {
    double seconds = 0;
    int status = -1;
    std::string out;
};

// Runs argv[0] (a path) with these arguments and waits for its end, reading its standard output
// through a pipe. Throws std::runtime_error when it cannot be started.
CliRun RunToEnd(std::vector<std::string> argv);

// The least time a scan of addresses 1 to `to` at one rate can take: every silent address costs
// at least the poll's wire time and the reply timeout (the whole of it is waited for), and every
// sensor's address the wire time of its frames: the poll (8 bytes), its reply (7), the device
// information request (8) and its reply (16). `allowance` is what the command line adds to each
// reply timeout for a line reached over the network (nothing on a serial device).
struct ScanFloor {
    std::chrono::milliseconds timeout{}; // the reply timeout of a probe, allowance included
    double perAddress = 0;               // a silent address, seconds
    double perSensor = 0;                // a sensor's address, seconds
    double seconds = 0;                  // the whole floor
};
ScanFloor FloorOfScan(int baud, int to, int sensors,
                      std::chrono::milliseconds allowance = std::chrono::milliseconds(0));

} // namespace qv::bench
