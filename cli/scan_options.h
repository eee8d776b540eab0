#pragma once

#include "cli_options.h"
#include "sensor_facts.h"

#include <cstdint>
#include <vector>

namespace qv::cli {

struct Program;

// scan's options beside the line's: the addresses from --from to --to, and the rates of --baud
// (a list, or all), each once in the order given.
struct ScanOptions {
    CliOptions line;
    std::uint8_t from = kFirstBusAddress;
    std::uint8_t to = kLastBusAddress;
    std::vector<int> rates{kFactoryRate};
};

// scan: every address from --from to --to polled at every rate of --baud. Its run is
// ScanCommand.
void AddScanCommand(Program& program);

} // namespace qv::cli
