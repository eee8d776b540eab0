/*
 * Converts between RTU frames and MODBUS TCP frames by exchanging the address and check bytes for
 * the seven-byte header. FromRtu and ExceptionFrame both build their result through Frame, while
 * ToRtu has AppendCrc make the check bytes. For incoming bytes, ReadHeader decodes a header that
 * CheckHeader then judges, and SplitRtuRequests cuts whole RTU requests off the front.
 */
#include "mbap.h"

#include "crc16.h"
#include "function_codes.h"
#include "reply_check.h"

namespace qv::mbap {
namespace {

constexpr std::size_t kCheckBytes = 2;

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    // High byte first, the reverse of the CRC's order: 0x12, 0x34 gives 0x1234.
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderLength) {
        return std::nullopt;
    }
    return Header{Word(bytes, 0), Word(bytes, 2), Word(bytes, 4), bytes[6]};
}

HeaderFault CheckHeader(const Header& header) {
    if (header.protocol != kProtocol) {
        return HeaderFault::Protocol;
    }
    if (header.length < kMinLength) {
        return HeaderFault::TooShort;
    }
    if (header.length > kMaxLength) {
        return HeaderFault::TooLong;
    }
    return HeaderFault::None;
}

std::vector<std::uint8_t> Frame(std::uint16_t transaction, std::uint8_t unit,
                                std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderLength + pdu.size());
    PutWord(out, transaction);
    PutWord(out, kProtocol);
    // The extra one counts the unit identifier: a five-byte PDU gives length 6.
    PutWord(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out.push_back(unit);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

std::vector<std::uint8_t> FromRtu(std::span<const std::uint8_t> rtuFrame,
                                  std::uint16_t transaction) {
    // An eight-byte request leaves 8 - 1 - 2 = 5 bytes of PDU.
    return Frame(transaction, rtuFrame[0], rtuFrame.subspan(1, rtuFrame.size() - 1 - kCheckBytes));
}

std::vector<std::uint8_t> ToRtu(std::uint8_t unit, std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(1 + pdu.size() + kCheckBytes);
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    AppendCrc(frame);
    return frame;
}

std::vector<std::uint8_t> ExceptionFrame(std::uint16_t transaction, std::uint8_t unit,
                                         std::uint8_t function, std::uint8_t code) {
    const std::uint8_t pdu[] = {static_cast<std::uint8_t>(function | function_code::kExceptionBit),
                                code};
    return Frame(transaction, unit, pdu);
}

RtuRequests SplitRtuRequests(std::span<const std::uint8_t> bytes) {
    RtuRequests requests;
    for (;;) {
        const std::span<const std::uint8_t> rest = bytes.subspan(requests.taken);
        const std::optional<std::size_t> length = RequestFrameLength(rest);
        // The minimum of four must be tested before the subtraction, which is unsigned and would
        // wrap for a smaller length.
        if (!length || rest.size() < *length || *length < 2 + kCheckBytes ||
            *length - 1 - kCheckBytes > kMaxPdu) {
            return requests;
        }
        const std::span<const std::uint8_t> frame = rest.first(*length);
        // Splitting stops at the first bad check; later bytes are not searched for another frame.
        if (!HasValidCrc(frame)) {
            return requests;
        }
        // The span views the caller's bytes, which must outlive the result.
        requests.frames.push_back(frame);
        // Advances by at least four, so the loop ends.
        requests.taken += *length;
    }
}

} // namespace qv::mbap
