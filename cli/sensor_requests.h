#pragma once

#include "input_checks.h"
#include "reply_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::cli {

// A request of the tool as this program puts it on the line, with the reply it must get (worked
// out by the core from the request's own bytes) and a few words that name it in messages.
struct SensorRequest {
    std::vector<std::uint8_t> bytes;
    ExpectedReply reply;
    std::string what; // "poll of address 2"
};

// Read `count` holding registers from `start` (function 3). The window sends one more byte, a
// zero, after the CRC; it is no part of the MODBUS frame and a strict slave takes it for the
// start of a broken frame, so only the eight bytes of the request go on the line.
SensorRequest Poll(std::uint8_t station, std::uint8_t start, std::uint8_t count);

// Write register 0x1000 through address 0. The sensor answers with eight bytes that carry the
// new address in byte 3.
SensorRequest AddressChange(std::uint8_t newAddress);

// Read register 0 at address 250: any sensor answers, from its own address, in byte 0.
SensorRequest AddressRead();

// Write register 0x0A00 + index (function 6); the answer is the echo of the request.
SensorRequest ParameterWrite(const ParameterInput& parameter);

// Function 0x26: the sixteen-byte answer carries eleven characters in bytes 3 to 13.
SensorRequest DeviceInfo(std::uint8_t address);

} // namespace qv::cli
