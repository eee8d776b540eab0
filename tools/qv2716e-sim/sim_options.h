#pragma once

#include "bus_options.h"
#include "endpoint.h"
#include "fault_injector.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

// Everything the command line sets.
struct SimOptions {
    std::string device;                        // empty: a pseudo-terminal of the simulator's own
    std::optional<transport::Endpoint> listen; // the line served over the network instead
    int baud = 9600;
    bool pace = false;
    std::optional<std::uint16_t> wind; // none: a random walk
    std::string info = "QV2716E-V10";
    std::optional<std::uint64_t> seed; // none: a fresh one each run
    FaultRates faults;
    std::chrono::milliseconds delay{0};
    bool verbose = false;
    bool help = false;
    bool version = false;

    // The bus: the sensors on the line (resolved by SensorsOnTheLine), the turnaround of every
    // sensor, and the framing of their receivers.
    std::vector<std::uint8_t> addresses; // --address; empty: see SensorsOnTheLine
    std::vector<SensorSpec> sensors;     // --sensor, in order
    std::chrono::milliseconds latency{0};
    bool strictFraming = false;

    // The gateway's wait for the bus (--listen modbus-tcp://); none: GatewayResponseTimeout's.
    std::optional<std::chrono::milliseconds> responseTimeout;
};

// A command line that cannot be used; what() says why, for standard error.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program name. Throws OptionError.
SimOptions ParseOptions(std::span<const std::string_view> args);

// The text of --help.
std::string UsageText();

// The line --version prints: "qv2716e-sim 1.0.0".
std::string VersionText();

} // namespace qv::sim
