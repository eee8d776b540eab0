/*
 * Keeps outgoing messages in one deque split by inFlight_: those below the index carry a mid and
 * await acknowledgement, the rest wait to be sent. push() appends, nextToSend() and markSent()
 * move the split forward, and acknowledge() or returnInFlight() moves it back.
 */
#include "publish_queue.h"

#include <algorithm>
#include <iterator>

namespace qv::mqtt {

void PublishQueue::push(QueuedMessage message) {
    message.mid = 0;
    if (limit_ > 0 && messages_.size() >= limit_) {
        // With a limit of 3, one in flight and A, B, C queued, pushing D drops B and leaves A, C,
        // D with A still in flight.
        if (inFlight_ < messages_.size()) {
            const auto oldestWaiting = messages_.begin() + static_cast<std::ptrdiff_t>(inFlight_);
            ++droppedByAddress_[oldestWaiting->address];
            messages_.erase(oldestWaiting);
        } else {
            ++droppedByAddress_[messages_.front().address];
            messages_.pop_front();
            --inFlight_;
        }
        ++dropped_;
    }
    messages_.push_back(std::move(message));
}

// Use the pointer before the next push() or acknowledge(), as their erasing can invalidate it.
const QueuedMessage* PublishQueue::nextToSend() const {
    return inFlight_ < messages_.size() ? &messages_[inFlight_] : nullptr;
}

// No push() may come between nextToSend() and this: a drop would put mid on a different message.
void PublishQueue::markSent(int mid) {
    if (inFlight_ < messages_.size()) {
        messages_[inFlight_].mid = mid;
        ++inFlight_;
    }
}

std::optional<int> PublishQueue::acknowledge(int mid) {
    for (std::size_t i = 0; i < inFlight_; ++i) {
        if (messages_[i].mid == mid) {
            const int address = messages_[i].address;
            messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(i));
            --inFlight_;
            return address;
        }
    }
    return std::nullopt;
}

std::size_t PublishQueue::size(int address) const {
    return static_cast<std::size_t>(
        std::count_if(messages_.begin(), messages_.end(),
                      [address](const QueuedMessage& m) { return m.address == address; }));
}

std::size_t PublishQueue::dropped(int address) const {
    const auto found = droppedByAddress_.find(address);
    return found == droppedByAddress_.end() ? 0 : found->second;
}

void PublishQueue::returnInFlight() {
    for (std::size_t i = 0; i < inFlight_; ++i) {
        messages_[i].mid = 0;
    }
    inFlight_ = 0;
}

} // namespace qv::mqtt
