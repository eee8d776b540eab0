/*
 * Builds each request in a zeroed buffer of fixed size, so bytes a builder does not set go out as
 * zero. Make then fills in the check bytes and attaches the receive mode, reply threshold and
 * shown length.
 */
#include "requests.h"

#include "crc16.h"
#include "hex_text.h"
#include "register_table.h"
#include "reply_check.h"

namespace qv {
namespace {

// Fills the check bytes after an n-byte payload, low-order byte of the register first.
void AppendCheck(std::vector<std::uint8_t>& frame, std::size_t payload) {
    const Crc16Bytes crc = Crc16(frame, payload - 1);
    frame[payload] = crc.HiByte;
    frame[payload + 1] = crc.LoByte;
}

// The frame must already hold payload + 2 bytes, because the check bytes are written by index.
Request Make(std::vector<std::uint8_t> frame, std::size_t payload, std::int16_t mode,
             std::int16_t threshold, std::size_t shown) {
    AppendCheck(frame, payload);
    return Request{std::move(frame), mode, threshold, shown};
}

} // namespace

std::string Request::text() const {
    return RequestText(shown());
}

Request PollRequest(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                    std::uint8_t count) {
    std::vector<std::uint8_t> f(9, 0);
    f[0] = station;
    f[1] = function;
    f[3] = start;
    f[5] = count;
    const auto replyLen = static_cast<std::int16_t>(2 * count + kReadReplyOverhead);
    // The check lands in bytes 6 and 7, so byte 8 keeps its zero, outside the 8 shown.
    return Make(std::move(f), 6, recv_mode::kPoll, replyLen, 8);
}

Request AddressChangeRequest(std::uint8_t newAddress) {
    std::vector<std::uint8_t> f(11, 0);
    f[0] = kAddressChangeStation;
    f[1] = 0x10;
    f[2] = static_cast<std::uint8_t>(kAddressRegister >> 8);
    f[5] = 0x01;
    f[6] = 0x02;
    // Byte 7, the value's high byte, stays zero; the payload is thus 9 bytes and the check fills
    // bytes 9 and 10.
    f[8] = newAddress;
    return Make(std::move(f), 9, recv_mode::kAddressChange, 6, 11);
}

Request AddressReadRequest() {
    std::vector<std::uint8_t> f(8, 0);
    f[0] = kAddressReadStation;
    f[1] = 0x03;
    f[5] = 0x01;
    return Make(std::move(f), 6, recv_mode::kAddressOrParameter, 6, 8);
}

Request ParameterWriteRequest(std::uint8_t address, std::uint8_t index, std::uint16_t value) {
    std::vector<std::uint8_t> f(8, 0);
    f[0] = address;
    f[1] = 0x06;
    f[2] = static_cast<std::uint8_t>(kParameterBase >> 8);
    // The base 0x0A00 has a zero low byte, so the index fills it without a carry: index 3 gives
    // 0x0A03.
    f[3] = index;
    f[4] = static_cast<std::uint8_t>(value >> 8);
    f[5] = static_cast<std::uint8_t>(value & 0xFF);
    return Make(std::move(f), 6, recv_mode::kAddressOrParameter, 6, 8);
}

Request DeviceInfoRequest(std::uint8_t address) {
    std::vector<std::uint8_t> f(8, 0);
    f[0] = address;
    f[1] = 0x26;
    f[5] = 0x05;
    return Make(std::move(f), 6, recv_mode::kDeviceInfo,
                static_cast<std::int16_t>(kDeviceInfoReplyLength), 8);
}

} // namespace qv
