#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// The five requests the window writes, told apart by their frames.
enum class RequestKind {
    Poll,           // nine bytes: the eight-byte read and a trailing 0x00
    AddressChange,  // eleven bytes to address 0
    AddressRead,    // read of register 0 at address 250
    ParameterWrite, // function 6
    DeviceInfo,     // function 0x26
    Other,          // none of these: nothing is expected of its reply
};

RequestKind KindOfRequest(const QByteArray& frame);

// The bytes of a complete answer to the request: a poll of n registers 2n + 5, the address
// change 8, the address read 7, the parameter write 8, the device information 16; 0 when the
// request is of no known kind. (The window's receive thresholds are lower for the writes, so
// a reply can reach the window with fewer bytes than this.)
int ExpectedReplyLength(const QByteArray& request);

// The address a reply to the request must come from. None for the requests that any device
// answers (the address change through address 0, the address read at 250) and for no request.
std::optional<std::uint8_t> AnsweringAddress(const QByteArray& request);

// The start register of a poll; none for every other request.
std::optional<int> PollStartRegister(const QByteArray& request);

// The length of the MODBUS frame that a reply begins with, from its own function code: an
// exception 5, a read (3, 4, 0x26) its byte count + 5, a write (6, 0x10) 8; otherwise
// `expected` (or the whole reply when that is 0). Bytes after the frame (a repeated reply,
// stray bytes) are not part of it.
int ReplyFrameLength(const QByteArray& reply, int expected);

// Whether the reply's first frameLength bytes end in the right check bytes (low-order byte
// first). False when the reply is shorter than that or the frame too short to hold a check.
bool CheckBytesCorrect(const QByteArray& reply, int frameLength);

// Whether the function code has the exception bit set.
bool IsExceptionReply(const QByteArray& reply);

// Whether the reply holds fewer bytes than a complete answer to the request: an exception
// fewer than 5, any other reply fewer than ExpectedReplyLength (or than its own frame, for a
// request of no known kind).
bool IsShortReply(const QByteArray& reply, const QByteArray& request);

// "04 从站设备故障": the exception code in two hex digits and its MODBUS meaning, the meaning
// in the application's language.
QString ExceptionName(std::uint8_t code);

// "02 03 00 7B": two upper-case hex digits a byte, one blank between them, none at the ends.
QString HexBytes(const QByteArray& bytes);

} // namespace qv
