#pragma once

namespace qv::cli {

struct Program;

// write-param INDEX VALUE: a calibration register written at --address and read back.
void AddWriteParamCommand(Program& program);

} // namespace qv::cli
