#pragma once

#include "instant.h"
#include "link_frames.h"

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

    // The rest describe a Reply only.
    bool crcCorrect = false;   // the frame the reply begins with ends in its right check bytes
    bool shortReply = false;   // fewer bytes than the request expects (an exception: than 5)
    bool otherAddress = false; // a checked reply from another address than the one asked
    std::optional<std::uint8_t> address;       // byte 0
    std::optional<std::uint8_t> function;      // byte 1
    std::optional<std::uint8_t> exceptionCode; // byte 2 of a checked exception reply
    // From the request's writing to the first receive event after it; later events of the
    // same request (a repeated reply, stray bytes) have none.
    std::optional<std::chrono::milliseconds> responseTime;
    // The wind speed the window showed for this reply, for poll replies that wrote it.
    std::optional<int> windSpeed;

    // A reply as asked: checked, complete, from the address asked, no exception.
    bool correct() const {
        return kind == Kind::Reply && crcCorrect && !shortReply && !otherAddress &&
               !exceptionCode.has_value();
    }
};

} // namespace qv
