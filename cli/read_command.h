#pragma once

namespace qv::cli {

struct Program;

// read: holding registers of the sensor at --address, each printed by its own number.
void AddReadCommand(Program& program);

} // namespace qv::cli
