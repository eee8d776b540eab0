/*
 * Tests a scanned reply for length, CRC, address and function in turn and returns the first fault
 * found; a poll reply must also carry the right byte count. The exact length comes first because
 * the later tests index the header bytes without bounds checks of their own. Device-information
 * text is decoded only after these tests have passed.
 */
#include "probe_reply.h"

#include "crc16.h"
#include "function_codes.h"
#include "reply_decoder.h"
#include "requests.h"

namespace qv {

ProbeFault CheckPollReply(std::span<const std::uint8_t> bytes, std::uint8_t address,
                          std::uint8_t count) {
    const std::size_t dataBytes = 2 * static_cast<std::size_t>(count);
    // Two registers need exactly 9 bytes. For any count above 0 a five-byte exception reply
    // already ends here as Length, not as Function.
    if (bytes.size() != dataBytes + 5) {
        return ProbeFault::Length;
    }
    if (!HasValidCrc(bytes)) {
        return ProbeFault::Crc;
    }
    if (bytes[0] != address) {
        return ProbeFault::Address;
    }
    if (bytes[1] != function_code::kReadHolding) {
        return ProbeFault::Function;
    }
    // Compared at full width: a count of 128 wants 256, which no single byte can hold, so no reply
    // to it passes.
    if (bytes[2] != dataBytes) {
        return ProbeFault::ByteCount;
    }
    return ProbeFault::None;
}

bool IsGoodPollReply(std::span<const std::uint8_t> bytes, std::uint8_t address,
                     std::uint8_t count) {
    return CheckPollReply(bytes, address, count) == ProbeFault::None;
}

ProbeFault CheckDeviceInfoReply(std::span<const std::uint8_t> bytes, std::uint8_t address) {
    if (bytes.size() != kDeviceInfoReplyLength) {
        return ProbeFault::Length;
    }
    if (!HasValidCrc(bytes)) {
        return ProbeFault::Crc;
    }
    if (bytes[0] != address) {
        return ProbeFault::Address;
    }
    if (bytes[1] != function_code::kDeviceInfo) {
        return ProbeFault::Function;
    }
    return ProbeFault::None;
}

std::optional<std::string> DeviceInfoText(std::span<const std::uint8_t> bytes,
                                          std::uint8_t address) {
    if (CheckDeviceInfoReply(bytes, address) != ProbeFault::None) {
        return std::nullopt;
    }
    // The window's own reading of the eleven bytes, so that both show the same text.
    for (const BoxUpdate& u : DecodeReply(recv_mode::kDeviceInfo, bytes, {}, ".")) {
        if (u.kind == BoxUpdate::Kind::Text && u.box == Box::Type) {
            return u.text;
        }
    }
    return std::nullopt;
}

} // namespace qv
