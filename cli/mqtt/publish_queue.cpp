#include "publish_queue.h"

#include <iterator>

namespace qv::mqtt {

void PublishQueue::push(QueuedMessage message) {
    message.mid = 0;
    if (limit_ > 0 && messages_.size() >= limit_) {
        if (inFlight_ < messages_.size()) {
            messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(inFlight_));
        } else {
            messages_.pop_front();
            --inFlight_;
        }
        ++dropped_;
    }
    messages_.push_back(std::move(message));
}

const QueuedMessage* PublishQueue::nextToSend() const {
    return inFlight_ < messages_.size() ? &messages_[inFlight_] : nullptr;
}

void PublishQueue::markSent(int mid) {
    if (inFlight_ < messages_.size()) {
        messages_[inFlight_].mid = mid;
        ++inFlight_;
    }
}

bool PublishQueue::acknowledge(int mid) {
    for (std::size_t i = 0; i < inFlight_; ++i) {
        if (messages_[i].mid == mid) {
            messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(i));
            --inFlight_;
            return true;
        }
    }
    return false;
}

void PublishQueue::returnInFlight() {
    for (std::size_t i = 0; i < inFlight_; ++i) {
        messages_[i].mid = 0;
    }
    inFlight_ = 0;
}

} // namespace qv::mqtt
