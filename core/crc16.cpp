/*
 * Computes the MODBUS check bit by bit, without a lookup table. Crc16Register does the arithmetic
 * for the other three functions, which differ in the bytes they feed it and in whether they
 * return, append or compare the two halves.
 */
#include "crc16.h"

#include <stdexcept>

namespace qv {

std::uint16_t Crc16Register(std::span<const std::uint8_t> bytes) {
    std::uint16_t reg = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        reg ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            // Read before the shift, which drops this bit.
            const bool lsb = (reg & 1U) != 0;
            reg = static_cast<std::uint16_t>(reg >> 1);
            if (lsb) {
                reg ^= 0xA001;
            }
        }
    }
    return reg;
}

Crc16Bytes Crc16(std::span<const std::uint8_t> cmdstring, std::size_t j) {
    if (j >= cmdstring.size()) {
        throw std::out_of_range("Crc16: last index lies outside the frame");
    }
    // j is an index, so j = 5 covers six bytes; the test above keeps j + 1 from wrapping.
    const std::uint16_t reg = Crc16Register(cmdstring.first(j + 1));
    return {static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8)};
}

void AppendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t reg = Crc16Register(frame);
    frame.push_back(static_cast<std::uint8_t>(reg & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(reg >> 8));
}

bool HasValidCrc(std::span<const std::uint8_t> frame) {
    if (frame.size() < 3) {
        return false;
    }
    const std::uint16_t reg = Crc16Register(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (reg & 0xFF) && frame[frame.size() - 1] == (reg >> 8);
}

} // namespace qv
