#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace qv::sim {

// One reply as it would go on the line alone: its bytes and the character slot its first byte
// takes, counted from the first slot of the collision.
struct Transmission {
    std::size_t slot = 0;
    std::vector<std::uint8_t> bytes;
};

// What the master of the bus hears when several sensors drive the line at once, as after an
// address change or an address read with more than one sensor on the bus. The replies are laid
// out bit by bit (start bit, eight data bits from the lowest, stop bit); a low level from any
// driver wins, as on a bus of drivers that only pull low, and the sensors' start bits never
// line up exactly: every reply after the first starts 1 to 9 bit times (drawn from `random`)
// after its character slot. The master's receiver then reads characters out of that, as a
// UART does. Even replies that are the same byte for byte come out as garbage, and no run of 4
// or more bytes in the result passes the CRC.
std::vector<std::uint8_t> Collide(std::span<const Transmission> replies, std::mt19937_64& random);

} // namespace qv::sim
