#pragma once

namespace qv::cli {

struct Program;

// scan: every address from --from to --to polled at every rate of --baud. Its run is
// ScanCommand.
void AddScanCommand(Program& program);

} // namespace qv::cli
