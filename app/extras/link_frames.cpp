#include "link_frames.h"

#include "function_codes.h"
#include "hex_text.h"
#include "sensor_facts.h"

#include <QCoreApplication>

#include <span>

namespace qv {
namespace {

using namespace qv::function_code;

// The window's requests by their lengths: the poll with its trailing 0x00, the address change
// (a multiple write of one register), and the eight bytes of every other request.
constexpr int kPollFrame = 9;
constexpr int kAddressChangeFrame = 11;
constexpr int kShortFrame = 8;

std::uint8_t At(const QByteArray& bytes, qsizetype i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

std::span<const std::uint8_t> Span(const QByteArray& bytes, qsizetype length) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(length)};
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
    if (At(frame, 0) == kAddressReadStation && At(frame, 1) == kReadHolding) {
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

std::optional<int> PollStartRegister(const QByteArray& request) {
    if (KindOfRequest(request) != RequestKind::Poll) {
        return std::nullopt;
    }
    return At(request, 2) * 256 + At(request, 3);
}

ExpectedReply ExpectedFrame(const QByteArray& request, const QByteArray& reply) {
    const RequestKind kind = KindOfRequest(request);
    if (kind != RequestKind::Other) {
        // The window's poll asks its own station, 250 included: only the address read, eight
        // bytes, is answered from any.
        const std::span<const std::uint8_t> frame = Span(request, request.size());
        if (auto want =
                kind == RequestKind::Poll ? ExpectedPollReply(frame) : ExpectedReplyTo(frame)) {
            return *std::move(want);
        }
    }
    return ExpectedFrameOf(Span(reply, reply.size()));
}

// The code's hex digits and its name in the application's language.
QString ExceptionName(std::uint8_t code) {
    return QString::fromStdString(FormatHex(code)) + QLatin1Char(' ') +
           QCoreApplication::translate(kExceptionContext, FindException(code).chinese.data());
}

QString HexBytes(const QByteArray& bytes) {
    // The reply dump puts a blank before every byte; the log wants none at the ends.
    return QString::fromStdString(ReplyDump(Span(bytes, bytes.size()))).trimmed();
}

} // namespace qv
