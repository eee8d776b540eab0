#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// Which reply the receive handler is to expect. 2, 3 and 4 are never set.
namespace recv_mode {
constexpr std::int16_t kNone = 0;
constexpr std::int16_t kPoll = 1;
constexpr std::int16_t kAddressChange = 5;
constexpr std::int16_t kAddressOrParameter = 6;
constexpr std::int16_t kDeviceInfo = 7;
} // namespace recv_mode

// One request as it goes to the port: a frame made anew, all zero, then filled with its payload
// and its two check bytes (HiByte, then LoByte), with what the sender arms for its reply.
struct Request {
    std::vector<std::uint8_t> frame; // every byte written to the port
    std::int16_t recvMode = recv_mode::kNone;
    std::int16_t threshold = 0; // bytes buffered before the receive event fires
    std::size_t shownBytes = 0; // leading bytes of the frame shown as request text

    std::span<const std::uint8_t> shown() const {
        return std::span<const std::uint8_t>(frame).first(shownBytes);
    }
    std::string text() const; // the request text of the shown bytes
};

// Poll: read `count` holding registers from `start` at `station` with `function` (3 normally).
// Nine bytes: the eight-byte MODBUS request and a trailing 0x00 that is sent but not shown.
// The reply threshold is 2 x count + 5: address, function, byte count, data, CRC.
Request PollRequest(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                    std::uint8_t count);

// Address change: write register 0x1000 through address 0 with the new address (11 bytes).
Request AddressChangeRequest(std::uint8_t newAddress);

// Address read: read holding register 0 at address 250 (8 bytes).
Request AddressReadRequest();

// Parameter write: write register 0x0A00 + index with value at address (function 6, 8 bytes).
Request ParameterWriteRequest(std::uint8_t address, std::uint8_t index, std::uint16_t value);

// Device information: function 0x26, start 0, count 5, at address (8 bytes, 16-byte reply).
Request DeviceInfoRequest(std::uint8_t address);

} // namespace qv
