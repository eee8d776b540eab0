#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

// An exception reply: address, function | 0x80, exception code, two check bytes.
inline constexpr std::size_t kExceptionReplyLength = 5;
// The device information's reply: address, function 0x26, byte count, eleven characters, two
// check bytes.
inline constexpr std::size_t kDeviceInfoReplyLength = 16;
// A read reply around its registers: address, function, byte count, two check bytes.
inline constexpr std::size_t kReadReplyOverhead = 5;
// The answer to a write (function 6 or 0x10): address, function, two words, two check bytes.
inline constexpr std::size_t kWriteReplyLength = 8;

// The stations that any sensor answers, whatever its own address: the address change goes to
// 0, the address read to 250, and the sensor answers both from its own address.
inline constexpr std::uint8_t kAddressChangeStation = 0x00;
inline constexpr std::uint8_t kAddressReadStation = 0xFA;

// What a request's reply must look like, worked out from the request's own bytes.
struct ExpectedReply {
    std::size_t length = 0;              // a normal answer; an exception answer is 5 bytes
    std::optional<std::uint8_t> address; // none: any station may answer
    std::uint8_t function = 0;
    // The request's eight MODBUS bytes (or fewer), for the checks of what a good reply carries:
    // a read's byte count, the address change's new address, a single write's echo.
    std::vector<std::uint8_t> request;

    friend bool operator==(const ExpectedReply&, const ExpectedReply&) = default;
};

// The reply that `request` asks for: read holding or input registers (3, 4) 2 x count + 5
// bytes, a single write (6) its echo, a multiple write (0x10) 8 bytes, the device information
// (0x26) 16 bytes; nothing for a request of any other function or too short to be one. Bytes
// after the request's own frame (the window's trailing 0x00) are not looked at.
std::optional<ExpectedReply> ExpectedReplyTo(std::span<const std::uint8_t> request);

// The reply to a poll, a request put to one station: from that station, 250 included, where the
// one-register poll of register 0 is byte for byte the address read that any sensor answers. A
// poll at 0 may be answered from any station, as every request there.
std::optional<ExpectedReply> ExpectedPollReply(std::span<const std::uint8_t> poll);

// The frame a reply begins with as its own function code tells it, for a reply whose request is
// not known: an exception 5 bytes, a read (3, 4, 0x26) its byte count + 5, a write (6, 0x10) 8,
// any other function the whole reply; from any station.
ExpectedReply ExpectedFrameOf(std::span<const std::uint8_t> reply);

// How long the request at the front of `bytes` is, from its header: a multiple write (0x10) its
// seven header bytes, its values and the check, every other request 8 bytes. Nothing while a
// multiple write's header has not all come.
std::optional<std::size_t> RequestFrameLength(std::span<const std::uint8_t> bytes);

// What came back for a request, in the order the checks are made.
enum class ReplyVerdict {
    Answered,      // exactly one good reply
    Timeout,       // nothing came
    TooShort,      // fewer bytes than the reply has
    BadCrc,        // the check bytes are not those of the bytes before them
    OtherAddress,  // a well-formed reply from another station
    OtherFunction, // a well-formed reply to another function
    Exception,     // the device refused the request (function | 0x80, a code)
    BadContent,    // well formed, but not what the request asked for (see ReplyCheck::content)
    BytesBefore,   // a good reply behind stray bytes
    BytesAfter,    // a good reply followed by more bytes
};

// What in a well-formed reply is not what the request asked for.
enum class ContentFault {
    None,
    ByteCount,    // a read's byte count is not twice the registers asked for
    NamedAddress, // the address change's reply names another address than the new one
    Echo,         // a single write's answer is not its request
};

struct ReplyCheck {
    ReplyVerdict verdict = ReplyVerdict::Timeout;
    std::size_t received = 0;    // every byte that came
    std::size_t frameLength = 0; // the reply judged: the normal or the exception length
    std::size_t stray = 0;       // BytesBefore, BytesAfter: how many bytes around the reply
    std::uint8_t address = 0;    // from OtherAddress on: the station that answered
    std::uint8_t function = 0;   // from OtherFunction on: the function it answered
    std::uint8_t exceptionCode = 0;
    std::uint16_t crcCarried = 0;  // BadCrc: the check the reply carries
    std::uint16_t crcComputed = 0; // BadCrc: the check of its bytes
    ContentFault content = ContentFault::None;
    unsigned contentGot = 0;  // BadContent: the byte count or address the reply carries
    unsigned contentWant = 0; // BadContent: the one asked for

    bool answered() const { return verdict == ReplyVerdict::Answered; }
    friend bool operator==(const ReplyCheck&, const ReplyCheck&) = default;
};

// Judges everything that came after a request. A reply must stand alone: on a MODBUS line every
// frame is separated by silence, so bytes before or after a good reply make it no good reply.
ReplyCheck JudgeReply(std::span<const std::uint8_t> bytes, const ExpectedReply& want);

// The frame that a reply begins with, judged on its own (bytes after it are not looked at).
// What a window records for each receive event, where more bytes may follow in the same event.
ReplyCheck JudgeReplyFrame(std::span<const std::uint8_t> bytes, const ExpectedReply& want);

// The first register of a good read reply; 0 for a reply too short to hold one.
std::uint16_t FirstRegister(std::span<const std::uint8_t> reply);

// The eleven characters of a good device-information reply as the window shows them; nothing
// for a reply shorter than one.
std::optional<std::string> DeviceInfoText(std::span<const std::uint8_t> reply);

} // namespace qv
