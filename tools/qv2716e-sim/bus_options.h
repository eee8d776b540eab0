#pragma once

#include "fault_injector.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

struct SimOptions;

// A turnaround above a minute is a typing error.
constexpr std::uint64_t kMaxLatencyMs = 60'000;

// One sensor on the line, as it is served: its first address, the rate its receiver listens
// at, its turnaround and what it holds.
struct SensorConfig {
    std::uint8_t address = 2;
    int baud = 9600;
    std::chrono::milliseconds latency{0}; // end of the request to the first reply byte
    std::optional<std::uint16_t> wind;    // none: a random walk
    std::string info = "QV2716E-V10";
    FaultRates faults; // how often each fault strikes this sensor's replies
};

// What one --sensor option sets; anything left unset comes from the options for every sensor.
struct SensorSpec {
    std::uint8_t address = 0;
    std::optional<int> baud;
    std::optional<std::chrono::milliseconds> latency;
    std::optional<std::optional<std::uint16_t>> wind; // set: a fixed value, or the random walk
    std::optional<std::string> info;
    // Each fault key given sets that fault's rate for this sensor alone.
    std::optional<double> drop, exception, corruptCrc, truncate, garbage, duplicate;
};

// "2,3,7": bus addresses 1 to 247, repeats allowed (two sensors at one address is a fault a
// bus can have). Throws OptionError.
std::vector<std::uint8_t> ParseAddressList(std::string_view name, std::string_view text);

// "ADDR[:KEY=VALUE[,KEY=VALUE]...]" with the keys baud, latency, wind and info, and the fault
// keys drop, exception, corrupt-crc, truncate, garbage and duplicate, each a probability 0 to 1.
// Throws OptionError.
SensorSpec ParseSensorSpec(std::string_view name, std::string_view text);

// The sensors on the line, in the order they were named. --address gives one sensor per
// address with the settings for every sensor; each --sensor then sets the first sensor at its
// address that no earlier --sensor has set, or adds a sensor there when none is left. With
// neither option, one sensor at address 2.
std::vector<SensorConfig> SensorsOnTheLine(const SimOptions& options);

// How long the simulator as a MODBUS TCP gateway waits for a reply on its bus, from the moment
// the request is handed to the bus: --response-timeout, or else the wait a master needs for the
// longest exchange the sensors have at --baud (the rate the bus runs at: nobody sets it over
// MODBUS TCP), with the slowest sensor's --latency and the --delay on top. 54 ms at 9600 baud
// without them.
std::chrono::milliseconds GatewayResponseTimeout(const SimOptions& options);

} // namespace qv::sim
