/*
 * Pairs what was written to the link with what came back and makes Exchange records of it.
 * requestWritten keeps the latest request and its time; replyReceived judges the bytes against
 * that request. Both share answered_, which a write clears and the first receive event after it
 * sets.
 */
#include "exchange_tracker.h"

#include "function_codes.h"

#include <span>

namespace qv {
namespace {

std::span<const std::uint8_t> Bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

void Judge(Exchange& e) {
    const QByteArray& r = e.reply;
    if (!r.isEmpty()) {
        e.address = static_cast<std::uint8_t>(r[0]);
    }
    if (r.size() >= 2) {
        e.function = static_cast<std::uint8_t>(r[1]);
    }
    const ReplyCheck check = JudgeReplyFrame(Bytes(r), ExpectedFrame(e.request, r));
    e.verdict = check.verdict;
    // A checked exception reply names its exception, from the station asked or another.
    if (check.verdict == ReplyVerdict::Exception ||
        (check.verdict == ReplyVerdict::OtherAddress &&
         (check.function & function_code::kExceptionBit) != 0)) {
        // Byte 2 is an exception code only in a checked exception frame, so the verdict is tested
        // first.
        e.exceptionCode = static_cast<std::uint8_t>(r[2]);
    }
}

} // namespace

std::optional<Exchange> ExchangeTracker::requestWritten(const Instant& at,
                                                        const QByteArray& frame) {
    std::optional<Exchange> unanswered;
    // Still false here means that no receive event followed the last write; that request is
    // recorded before it is overwritten below.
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
    // Only the first event is timed: after a write at 1000 ms, events at 1040 and 1060 get 40 ms
    // and no time at all.
    if (!answered_) {
        e.responseTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.steady - requestAt_.steady);
        answered_ = true;
    }
    return e;
}

} // namespace qv
