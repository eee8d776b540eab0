#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// Why one attempt at a request got no usable reply.
enum class FaultKind {
    Timeout,       // nothing came
    ShortReply,    // fewer bytes than the reply has before the time ran out
    BadCrc,        // the check bytes do not match
    WrongAddress,  // a well-formed reply from another station
    WrongFunction, // a well-formed reply to another function
    Exception,     // the sensor refused the request (function | 0x80)
    BadReply,      // stray bytes around the reply, or a reply whose content is wrong
};

inline constexpr std::size_t kFaultKinds = 7;

struct Fault {
    FaultKind kind = FaultKind::Timeout;
    std::string detail;              // what exactly, for the message
    std::vector<std::uint8_t> bytes; // everything that came
    std::uint8_t exceptionCode = 0;  // for FaultKind::Exception
};

// "timeout", "short reply", "bad CRC", ... for messages and summaries.
std::string_view FaultName(FaultKind kind);

// "timeout", "short_reply", "bad_crc", ... for JSON.
std::string_view FaultKey(FaultKind kind);

// The MODBUS name of an exception code: 0x04 gives "slave device failure".
std::string_view ExceptionName(std::uint8_t code);

// One line: the detail and the bytes received, "bad CRC: check 1234, expected 5678 (received:
// 02 03 02 00 7B 12 34)".
std::string Describe(const Fault& fault);

} // namespace qv::cli
