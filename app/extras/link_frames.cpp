#include "link_frames.h"

#include "crc16.h"
#include "function_codes.h"
#include "hex_text.h"

#include <QCoreApplication>

#include <span>

namespace qv {
namespace {

using namespace qv::function_code;

constexpr std::uint8_t kAnyDeviceChange = 0x00; // the address change goes to every device
constexpr std::uint8_t kAnyDeviceRead = 0xFA;   // the address read, 250, too

constexpr int kPollFrame = 9;
constexpr int kAddressChangeFrame = 11;
constexpr int kShortFrame = 8;

constexpr int kExceptionReply = 5; // address, function | 0x80, code, two check bytes
constexpr int kWriteReply = 8;     // address, function, register, value or count, check
constexpr int kReadOverhead = 5;   // address, function, byte count, two check bytes
constexpr int kAddressReadReply = kReadOverhead + 2;
constexpr int kDeviceInfoReply = 16;
constexpr int kCheckBytes = 2;

std::uint8_t At(const QByteArray& bytes, qsizetype i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

std::span<const std::uint8_t> Span(const QByteArray& bytes, qsizetype length) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(length)};
}

// The code's hex digits and its meaning in the application's language.
QString Named(const QString& hex, const char* meaning) {
    return hex + QLatin1Char(' ') + QCoreApplication::translate("qv::ExceptionName", meaning);
}

} // namespace

RequestKind KindOfRequest(const QByteArray& frame) {
    if (frame.size() == kPollFrame) {
        return RequestKind::Poll;
    }
    if (frame.size() == kAddressChangeFrame) {
        return RequestKind::AddressChange;
    }
    if (frame.size() != kShortFrame) {
        return RequestKind::Other;
    }
    if (At(frame, 0) == kAnyDeviceRead && At(frame, 1) == kReadHolding) {
        return RequestKind::AddressRead;
    }
    switch (At(frame, 1)) {
    case kWriteSingle:
        return RequestKind::ParameterWrite;
    case kDeviceInfo:
        return RequestKind::DeviceInfo;
    default:
        return RequestKind::Other;
    }
}

int ExpectedReplyLength(const QByteArray& request) {
    switch (KindOfRequest(request)) {
    case RequestKind::Poll:
        return 2 * At(request, 5) + kReadOverhead;
    case RequestKind::AddressChange:
    case RequestKind::ParameterWrite:
        return kWriteReply;
    case RequestKind::AddressRead:
        return kAddressReadReply;
    case RequestKind::DeviceInfo:
        return kDeviceInfoReply;
    case RequestKind::Other:
        break;
    }
    return 0;
}

std::optional<std::uint8_t> AnsweringAddress(const QByteArray& request) {
    switch (KindOfRequest(request)) {
    case RequestKind::Poll:
    case RequestKind::ParameterWrite:
    case RequestKind::DeviceInfo:
        if (At(request, 0) != kAnyDeviceChange) {
            return At(request, 0);
        }
        break;
    case RequestKind::AddressChange:
    case RequestKind::AddressRead:
    case RequestKind::Other:
        break;
    }
    return std::nullopt;
}

std::optional<int> PollStartRegister(const QByteArray& request) {
    if (KindOfRequest(request) != RequestKind::Poll) {
        return std::nullopt;
    }
    return At(request, 2) * 256 + At(request, 3);
}

int ReplyFrameLength(const QByteArray& reply, int expected) {
    const int fallback = expected > 0 ? expected : static_cast<int>(reply.size());
    if (reply.size() < 2) {
        return fallback;
    }
    const std::uint8_t function = At(reply, 1);
    if ((function & kExceptionBit) != 0) {
        return kExceptionReply;
    }
    switch (function) {
    case kReadHolding:
    case kReadInput:
    case kDeviceInfo:
        return reply.size() >= 3 ? At(reply, 2) + kReadOverhead : fallback;
    case kWriteSingle:
    case kWriteMultiple:
        return kWriteReply;
    default:
        return fallback;
    }
}

bool CheckBytesCorrect(const QByteArray& reply, int frameLength) {
    if (frameLength < kCheckBytes + 1 || reply.size() < frameLength) {
        return false;
    }
    return HasValidCrc(Span(reply, frameLength));
}

bool IsExceptionReply(const QByteArray& reply) {
    return reply.size() >= 2 && (At(reply, 1) & kExceptionBit) != 0;
}

bool IsShortReply(const QByteArray& reply, const QByteArray& request) {
    const int expected = ExpectedReplyLength(request);
    const int needed = IsExceptionReply(reply)
                           ? kExceptionReply
                           : (expected > 0 ? expected : ReplyFrameLength(reply, expected));
    return reply.size() < needed;
}

QString ExceptionName(std::uint8_t code) {
    const QString hex = QString::fromStdString(FormatHex(code));
    switch (code) {
    case 0x01:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "非法功能"));
    case 0x02:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "非法数据地址"));
    case 0x03:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "非法数据值"));
    case 0x04:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "从站设备故障"));
    case 0x05:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "确认"));
    case 0x06:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "从站设备忙"));
    case 0x08:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "存储奇偶性差错"));
    case 0x0A:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "网关路径不可用"));
    case 0x0B:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "网关目标设备响应失败"));
    default:
        return Named(hex, QT_TRANSLATE_NOOP("qv::ExceptionName", "未知异常"));
    }
}

QString HexBytes(const QByteArray& bytes) {
    // The reply dump puts a blank before every byte; the log wants none at the ends.
    return QString::fromStdString(ReplyDump(Span(bytes, bytes.size()))).trimmed();
}

} // namespace qv
