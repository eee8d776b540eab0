/*
 * Keeps unanswered requests in a queue, oldest first, and matches late bytes against each in turn.
 */
#include "unanswered_requests.h"

#include <algorithm>

namespace qv {

namespace {

bool SameQuestion(const ExpectedReply& a, const ExpectedReply& b) {
    return a.address == b.address && a.function == b.function;
}

} // namespace

void UnansweredRequests::remember(Request request) {
    // Dropping the same question before the size check keeps a repeated request from pushing out
    // an unrelated one when the queue is full.
    std::erase_if(requests_,
                  [&request](const Request& r) { return SameQuestion(r.want, request.want); });
    if (requests_.size() == kKept) {
        requests_.pop_front();
    }
    requests_.push_back(std::move(request));
}

std::optional<UnansweredRequests::Late>
UnansweredRequests::takeLate(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::erase_if(requests_,
                  [this, now](const Request& r) { return now - r.handedOver > keepFor_; });
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        const ReplyCheck check = JudgeReplyFrame(bytes, it->want);
        const bool exception = check.verdict == ReplyVerdict::Exception;
        if (check.verdict != ReplyVerdict::Answered && !exception) {
            continue;
        }
        // The request is moved out before its entry is erased; erasing invalidates the iterator,
        // so the loop must end here.
        Late late{std::move(*it), check.frameLength, exception};
        requests_.erase(it);
        return late;
    }
    return std::nullopt;
}

} // namespace qv
