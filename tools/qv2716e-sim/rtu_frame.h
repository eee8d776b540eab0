#pragma once

#include "crc16.h"
#include "sensor_facts.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qv::sim {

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
