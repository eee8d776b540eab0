#pragma once

#include "instant.h"
#include "link_frames.h"
#include "reply_check.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv {

// One event of the link as the extras record it: a receive event with what it carried, judged
// against the request in force, or a request that the next request replaced before any reply.
struct Exchange {
    enum class Kind {
        Reply,   // a receive event of the window
        NoReply, // a request replaced by the next one before any receive event
    };

    Kind kind = Kind::Reply;
    // The receive event's time; for a request without a reply, the time it was written.
    Instant at;
    QByteArray request; // every byte written; empty when no request came before the reply
    RequestKind requestKind = RequestKind::Other;
    QByteArray reply; // the bytes the window read; empty for NoReply

    // The rest describe a Reply only. The verdict on the frame the reply begins with, against
    // the reply its request expects (ExpectedFrame); bytes after that frame (a repeated reply,
    // stray bytes) are not judged.
    ReplyVerdict verdict = ReplyVerdict::Timeout;
    std::optional<std::uint8_t> address;       // byte 0
    std::optional<std::uint8_t> function;      // byte 1
    std::optional<std::uint8_t> exceptionCode; // byte 2 of a checked exception reply
    // From the request's writing to the first receive event after it; later events of the
    // same request (a repeated reply, stray bytes) have none.
    std::optional<std::chrono::milliseconds> responseTime;
    // The wind speed the window showed for this reply, for poll replies that wrote it.
    std::optional<int> windSpeed;

    // Fewer bytes than the reply's frame (none at all included).
    bool shortReply() const {
        return verdict == ReplyVerdict::Timeout || verdict == ReplyVerdict::TooShort;
    }
    // The frame the reply begins with is whole and ends in its right check bytes.
    bool crcCorrect() const { return !shortReply() && verdict != ReplyVerdict::BadCrc; }
    // A checked reply from another station than the one asked.
    bool otherAddress() const { return verdict == ReplyVerdict::OtherAddress; }

    // A reply as asked: checked, complete, from the station asked, no exception. The window
    // has never held a reply's function or content against it (a write's echo, a read's byte
    // count), and its counts stay as they were.
    bool correct() const {
        return kind == Kind::Reply &&
               (verdict == ReplyVerdict::Answered || verdict == ReplyVerdict::OtherFunction ||
                verdict == ReplyVerdict::BadContent);
    }
};

} // namespace qv
