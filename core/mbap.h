#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::mbap {

// MODBUS TCP: the same requests and replies as on the bus, each behind a seven-byte header
// (the MBAP header) instead of an address and check bytes: a transaction identifier that pairs a
// reply with its request, the protocol identifier 0, the length of what follows the length
// field, and the unit identifier, which a gateway takes for the address on its RS485 side.
inline constexpr std::size_t kHeaderLength = 7;
inline constexpr std::uint16_t kProtocol = 0;
inline constexpr std::uint16_t kDefaultPort = 502;
// A PDU (function code and data) is at most 253 bytes, as on the bus (256 less the address and
// the two check bytes); the length field counts the unit identifier with it.
inline constexpr std::size_t kMaxPdu = 253;
inline constexpr std::size_t kMaxLength = kMaxPdu + 1;
// The shortest PDU is a function code and one byte (an exception reply).
inline constexpr std::size_t kMinLength = 3;

struct Header {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0; // the unit identifier and the PDU
    std::uint8_t unit = 0;

    std::size_t pduLength() const { return length > 0 ? length - 1u : 0u; }
    friend bool operator==(const Header&, const Header&) = default;
};

// What makes a header one that no MODBUS TCP peer sends: a protocol identifier other than 0, a
// length too short to hold a function and its byte, or longer than the longest PDU allows. A
// stream that meets one has lost its frames' edges.
enum class HeaderFault { None, Protocol, TooShort, TooLong };

// The header at the front of `bytes`; nothing while fewer than seven bytes have come.
std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes);
HeaderFault CheckHeader(const Header& header);

// An RTU frame (address, PDU, two check bytes) as a MODBUS TCP request or reply: the address
// becomes the unit identifier, the check bytes are left off (TCP has its own). The frame must
// hold at least an address, a function and the check bytes, and a PDU of at most kMaxPdu bytes.
std::vector<std::uint8_t> FromRtu(std::span<const std::uint8_t> rtuFrame,
                                  std::uint16_t transaction);

// A PDU that came over MODBUS TCP as the RTU frame the bus would have carried: the unit
// identifier as its address, the check bytes made here.
std::vector<std::uint8_t> ToRtu(std::uint8_t unit, std::span<const std::uint8_t> pdu);

// The whole MODBUS TCP frame of a header and its PDU (what a gateway sends back).
std::vector<std::uint8_t> Frame(std::uint16_t transaction, std::uint8_t unit,
                                std::span<const std::uint8_t> pdu);

// A gateway's own exception answer to a request's function: 0x0A when it has no path to the
// unit, 0x0B when the device there did not answer.
std::vector<std::uint8_t> ExceptionFrame(std::uint16_t transaction, std::uint8_t unit,
                                         std::uint8_t function, std::uint8_t code);

// The whole RTU requests at the front of `bytes`, as a program writes them: each is taken when
// its length (from its header) has come and its check bytes are its own. `taken` says how many
// bytes the frames used; what follows them (a trailing 0x00 that belongs to no frame, or a
// frame whose check is wrong) is not a request.
struct RtuRequests {
    std::vector<std::span<const std::uint8_t>> frames;
    std::size_t taken = 0;
};
RtuRequests SplitRtuRequests(std::span<const std::uint8_t> bytes);

} // namespace qv::mbap
