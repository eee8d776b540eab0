#pragma once

namespace qv::cli {

struct Program;

// info: the device information (function 0x26) of the sensor at --address.
void AddInfoCommand(Program& program);

} // namespace qv::cli
