#pragma once

#include "line_timing.h"
#include "reply_check.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv {

// What is wrong with a reply that a bus scan checks, in the order the checks are made.
enum class ProbeFault {
    None,
    Length,    // not exactly as long as the reply asked for
    Crc,       // the last two bytes are not the check of the others
    Address,   // another station answered
    Function,  // not the function asked for (an exception reply among others)
    ByteCount, // the byte count does not match the registers asked for
};

// The check of a reply to the one-register style poll (function 3) of `count` registers at
// `address`: exactly 2 x count + 5 bytes, a good CRC, the address, function 3 and a byte count
// of 2 x count. Unlike the window, a scan must not take noise for a sensor.
ProbeFault CheckPollReply(std::span<const std::uint8_t> bytes, std::uint8_t address,
                          std::uint8_t count);
bool IsGoodPollReply(std::span<const std::uint8_t> bytes, std::uint8_t address, std::uint8_t count);

// The check of a device-information reply (function 0x26) from `address`: exactly 16 bytes,
// a good CRC, the address and the function.
ProbeFault CheckDeviceInfoReply(std::span<const std::uint8_t> bytes, std::uint8_t address);

// The eleven characters of a device-information reply from `address`, as the window shows
// them; nothing when the reply fails CheckDeviceInfoReply.
std::optional<std::string> DeviceInfoText(std::span<const std::uint8_t> bytes,
                                          std::uint8_t address);

} // namespace qv
