#pragma once

#include "reply_check.h"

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

// The start register of a poll; none for every other request.
std::optional<int> PollStartRegister(const QByteArray& request);

// What a reply is judged against: the reply the request expects (ExpectedReplyTo); for no
// request, or one of no known kind, the frame the reply begins with as its own function code
// gives its length (an exception, a read by its byte count, a write), from any station.
ExpectedReply ExpectedFrame(const QByteArray& request, const QByteArray& reply);

// "04 从站设备故障": the exception code in two hex digits and its MODBUS meaning, the meaning
// in the application's language.
QString ExceptionName(std::uint8_t code);

// "02 03 00 7B": two upper-case hex digits a byte, one blank between them, none at the ends.
QString HexBytes(const QByteArray& bytes);

} // namespace qv
