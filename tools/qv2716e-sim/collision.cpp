#include "collision.h"

#include "rtu_frame.h"

#include <algorithm>

namespace qv::sim {
namespace {

// 1 start bit + 8 data bits + 1 stop bit.
constexpr std::size_t kBitsPerCharacter = 10;
constexpr int kLatestSkewBits = 9;
// The shortest MODBUS frame a master could take: address, function and the two CRC bytes.
constexpr std::size_t kShortestFrame = 4;
// Breaking one frame can, very rarely, make another; enough rounds to settle any case.
constexpr int kMaxRounds = 64;

// The line's level in every bit time, 1 being the idle level.
std::vector<std::uint8_t> Levels(std::span<const Transmission> replies, std::mt19937_64& random) {
    std::vector<std::size_t> starts;
    std::size_t end = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const std::size_t skew =
            i == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, kLatestSkewBits)(random);
        starts.push_back(replies[i].slot * kBitsPerCharacter + skew);
        end = std::max(end, starts.back() + replies[i].bytes.size() * kBitsPerCharacter);
    }
    std::vector<std::uint8_t> levels(end, 1);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        std::size_t at = starts[i];
        for (const std::uint8_t byte : replies[i].bytes) {
            levels[at] = 0; // start bit
            for (std::size_t bit = 0; bit < 8; ++bit) {
                levels[at + 1 + bit] &= static_cast<std::uint8_t>((byte >> bit) & 1);
            }
            at += kBitsPerCharacter; // the stop bit is the idle level, which anyone overrides
        }
    }
    return levels;
}

// A UART's reading: a low level on an idle line starts a character; its data bits follow, and
// past the end the line is idle. The stop bit is not checked: a raw line hands over the byte.
std::vector<std::uint8_t> Receive(const std::vector<std::uint8_t>& levels) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < levels.size();) {
        if (levels[at] != 0) {
            ++at;
            continue;
        }
        std::uint8_t byte = 0;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            const std::size_t i = at + 1 + bit;
            const std::uint8_t level = i < levels.size() ? levels[i] : 1;
            byte |= static_cast<std::uint8_t>(level << bit);
        }
        bytes.push_back(byte);
        at += kBitsPerCharacter;
    }
    return bytes;
}

// Flips the last bit of every run that passes the CRC; true when there was none.
bool BreakEveryFrame(std::vector<std::uint8_t>& line) {
    bool clean = true;
    for (std::size_t start = 0; start + kShortestFrame <= line.size(); ++start) {
        for (std::size_t length = kShortestFrame; start + length <= line.size(); ++length) {
            if (HasValidCrc(std::span(line).subspan(start, length))) {
                line[start + length - 1] ^= 0x01;
                clean = false;
            }
        }
    }
    return clean;
}

} // namespace

std::vector<std::uint8_t> Collide(std::span<const Transmission> replies, std::mt19937_64& random) {
    std::vector<std::uint8_t> line = Receive(Levels(replies, random));
    for (int round = 0; round < kMaxRounds && !BreakEveryFrame(line); ++round) {
    }
    return line;
}

} // namespace qv::sim
