#pragma once

#include <cstdint>

namespace qv::function_code {

// The MODBUS function codes the sensor speaks, and the bit that marks an exception reply.
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInput = 0x04;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::uint8_t kDeviceInfo = 0x26; // the sensor's own: eleven characters of information
constexpr std::uint8_t kExceptionBit = 0x80;

} // namespace qv::function_code
