#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// The two check bytes of a MODBUS RTU frame.
//
// CRC-16/MODBUS: width 16, polynomial 0x8005 processed bit-reversed (0xA001), initial value
// 0xFFFF, input and output reflected, no final XOR; the check value of "123456789" is 0x4B37.
//
// The names follow the wire, not the significance: HiByte is the register's low-order byte and
// goes on the wire first, LoByte is the high-order byte and goes second.
struct Crc16Bytes {
    std::uint8_t HiByte = 0;
    std::uint8_t LoByte = 0;

    friend bool operator==(const Crc16Bytes&, const Crc16Bytes&) = default;
};

// Check of the bytes at indices 0 to j of cmdstring, inclusive. Bytes after j (the slots for
// the check itself, the poll's trailing zero) do not enter it. Throws std::out_of_range when j
// lies outside cmdstring.
Crc16Bytes Crc16(std::span<const std::uint8_t> cmdstring, std::size_t j);

// The 16-bit register itself, for whole buffers (the check of a received frame, the simulator).
std::uint16_t Crc16Register(std::span<const std::uint8_t> bytes);

// Appends the check of every byte already in frame, low-order byte first.
void AppendCrc(std::vector<std::uint8_t>& frame);

// True when the frame (at least three bytes) ends in the check of the bytes before it.
bool HasValidCrc(std::span<const std::uint8_t> frame);

} // namespace qv
