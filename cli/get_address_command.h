#pragma once

namespace qv::cli {

struct Program;

// get-address: the bus address of the only sensor on the bus.
void AddGetAddressCommand(Program& program);

} // namespace qv::cli
