#pragma once

namespace qv::cli {

struct Program;

// set-address NEW: the only sensor on the bus moved to NEW, and confirmed there.
void AddSetAddressCommand(Program& program);

} // namespace qv::cli
