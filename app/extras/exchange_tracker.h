#pragma once

#include "exchange.h"

#include <QByteArray>

#include <optional>

namespace qv {

// Turns the window's stream of requests written and receive events into exchanges, without
// touching the window: each receive event becomes one Reply judged against the request in
// force, and a request that the next one replaces before any receive event becomes a NoReply.
// The window itself decodes whatever arrives in the mode of the last request, so a reply is
// always taken as the answer to the latest request.
class ExchangeTracker {
public:
    // A request went to the port. Returns the NoReply of the request it replaces, if that one
    // got no receive event.
    std::optional<Exchange> requestWritten(const Instant& at, const QByteArray& frame);

    // A receive event of the window carried these bytes (possibly none); windSpeed is what the
    // window showed in its wind box for it, if it wrote the box.
    Exchange replyReceived(const Instant& at, const QByteArray& bytes,
                           std::optional<int> windSpeed = std::nullopt);

    // The latest request, whose replies the window is decoding; empty before the first.
    const QByteArray& currentRequest() const { return request_; }

private:
    QByteArray request_;
    Instant requestAt_;
    bool answered_ = true; // no request yet, so nothing waits for a reply
};

} // namespace qv
