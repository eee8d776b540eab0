#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qv {

// How long things take on an RS485 line in RTU framing: every figure that times a request, a
// reply or the silence between frames comes from here.

// One character on the line: a start bit, eight data bits and a stop bit (8N1).
inline constexpr std::int64_t kBitsPerCharacter = 10;

// The time `characters` take on the line at `baud`, rounded up to whole microseconds; 0 for a
// rate of 0 or less.
constexpr std::chrono::microseconds WireTime(std::size_t characters, int baud) {
    if (baud <= 0) {
        return std::chrono::microseconds(0);
    }
    const auto bits = static_cast<std::int64_t>(characters) * kBitsPerCharacter;
    const auto rate = static_cast<std::int64_t>(baud);
    return std::chrono::microseconds((bits * 1'000'000 + rate - 1) / rate);
}

// One character's time: 1042 us at 9600 baud, 4167 us at 2400.
constexpr std::chrono::microseconds CharacterTime(int baud) {
    return WireTime(1, baud);
}

// The silence that ends a frame: 3.5 characters (35 bits), rounded up; above 19200 baud MODBUS
// fixes it at 1750 us, so that fast lines need no sub-millisecond timers. 3646 us at 9600 baud.
inline constexpr int kFixedSilenceAbove = 19200;
inline constexpr std::chrono::microseconds kFixedFrameSilence{1750};
constexpr std::chrono::microseconds FrameSilence(int baud) {
    if (baud <= 0) {
        return std::chrono::microseconds(0);
    }
    if (baud > kFixedSilenceAbove) {
        return kFixedFrameSilence;
    }
    const auto rate = static_cast<std::int64_t>(baud);
    return std::chrono::microseconds((kBitsPerCharacter * 7 * 1'000'000 / 2 + rate - 1) / rate);
}

// From the end of a request to the first byte of its reply: the sensor's own turnaround and the
// latency timer of a USB serial adapter (16 ms by default), which holds received bytes back.
inline constexpr std::chrono::milliseconds kTurnaround{20};

static_assert(CharacterTime(9600) == std::chrono::microseconds(1042));
static_assert(FrameSilence(9600) == std::chrono::microseconds(3646));
static_assert(FrameSilence(38400) == kFixedFrameSilence);
static_assert(WireTime(16, 2400) == std::chrono::microseconds(66667));

} // namespace qv
