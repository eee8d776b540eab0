#include "exchange_tracker.h"

namespace qv {
namespace {

void Judge(Exchange& e) {
    const QByteArray& r = e.reply;
    if (!r.isEmpty()) {
        e.address = static_cast<std::uint8_t>(r[0]);
    }
    if (r.size() >= 2) {
        e.function = static_cast<std::uint8_t>(r[1]);
    }
    e.shortReply = IsShortReply(r, e.request);
    e.crcCorrect = CheckBytesCorrect(r, ReplyFrameLength(r, ExpectedReplyLength(e.request)));
    if (!e.crcCorrect) {
        // A frame that fails its check says nothing reliable about who sent it or why.
        return;
    }
    if (IsExceptionReply(r)) {
        e.exceptionCode = static_cast<std::uint8_t>(r[2]);
    }
    const std::optional<std::uint8_t> asked = AnsweringAddress(e.request);
    e.otherAddress = asked.has_value() && *asked != *e.address;
}

} // namespace

std::optional<Exchange> ExchangeTracker::requestWritten(const Instant& at,
                                                        const QByteArray& frame) {
    std::optional<Exchange> unanswered;
    if (!answered_) {
        Exchange e;
        e.kind = Exchange::Kind::NoReply;
        e.at = requestAt_;
        e.request = request_;
        e.requestKind = KindOfRequest(request_);
        unanswered = std::move(e);
    }
    request_ = frame;
    requestAt_ = at;
    answered_ = false;
    return unanswered;
}

Exchange ExchangeTracker::replyReceived(const Instant& at, const QByteArray& bytes,
                                        std::optional<int> windSpeed) {
    Exchange e;
    e.kind = Exchange::Kind::Reply;
    e.at = at;
    e.request = request_;
    e.requestKind = KindOfRequest(request_);
    e.reply = bytes;
    e.windSpeed = windSpeed;
    Judge(e);
    if (!answered_) {
        e.responseTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.steady - requestAt_.steady);
        answered_ = true;
    }
    return e;
}

} // namespace qv
