#pragma once

#include "crc16.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qv::sim {

// MODBUS exception codes the sensor answers with.
namespace exception_code {
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint8_t kDeviceFailure = 0x04;
} // namespace exception_code

using qv::AppendCrc;
using qv::HasValidCrc;

// The five-byte exception reply: address, function | 0x80, code, CRC.
std::vector<std::uint8_t> ExceptionReply(std::uint8_t address, std::uint8_t function,
                                         std::uint8_t code);

// The big-endian 16-bit field at index i and i + 1.
inline std::uint16_t Word(std::span<const std::uint8_t> frame, std::size_t i) {
    return static_cast<std::uint16_t>((frame[i] << 8) | frame[i + 1]);
}

} // namespace qv::sim
