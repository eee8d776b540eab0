#pragma once

#include "reply_check.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace qv {

// Requests whose reply did not come within its wait, remembered for a while. On a line reached
// over a network, a reply is late when the network's round trip is not yet known or has grown:
// it then arrives during the wait for a later request. Told apart there, it is no fault of that
// request, and it is evidence: the time it took is a round trip of the network, and the device
// that sent it is there and is asked again.
//
// A late reply can only come before the reply of a later request (the far line carries them in
// turn), so it is looked for at the front of what came.
class UnansweredRequests {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        ExpectedReply want;
        std::size_t requestBytes = 0;
        int baud = 0;                 // the line's rate when it went out
        Clock::time_point handedOver; // when it was handed to the line
    };

    struct Late {
        Request request;
        std::size_t length = 0; // the reply's bytes at the front of what came
        bool exception = false; // an exception reply: the device is there, and refused
    };

    // Remembered for `keepFor` after its hand-over (a reply later than that is not waited
    // for), and at most kKept of them.
    explicit UnansweredRequests(std::chrono::milliseconds keepFor) : keepFor_(keepFor) {}

    // The request went unanswered within its wait. One whose reply would be taken for this
    // one's (the same station and function: the request asked again) gives way to it.
    void remember(Request request);
    // The reply at the front of `bytes`, when it is a whole good reply (or exception reply) to a
    // remembered request, oldest first; that request is forgotten. Requests handed over more
    // than `keepFor` before `now` are forgotten first.
    std::optional<Late> takeLate(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void clear() { requests_.clear(); }
    bool empty() const { return requests_.empty(); }

    // A scan leaves every silent address behind it; a reply later than a few dozen of its
    // waits is beyond any allowance.
    static constexpr std::size_t kKept = 32;

private:
    std::chrono::milliseconds keepFor_;
    std::deque<Request> requests_;
};

} // namespace qv
