/*
 * Keeps running totals of the link: requests are counted by kind as they are written, and finished
 * exchanges are added one by one with their faults and times. The response figures are worked out
 * on demand from a sorted histogram, and have no value while it is empty.
 */
#include "link_statistics.h"

namespace qv {

void LinkStatistics::requestWritten(RequestKind kind) {
    if (kind == RequestKind::Poll) {
        ++polls_;
    } else {
        ++otherRequests_;
    }
}

void LinkStatistics::add(const Exchange& e) {
    if (e.kind == Exchange::Kind::NoReply) {
        ++unanswered_;
        return;
    }
    ++replies_;
    if (e.shortReply()) {
        ++short_;
    } else if (!e.crcCorrect()) {
        ++wrongCrc_;
    }
    // Tested apart from the short and CRC choice above, so one reply can raise several fault
    // counters.
    if (e.exceptionCode) {
        ++exceptions_;
        ++byCode_[*e.exceptionCode];
    }
    if (e.otherAddress()) {
        ++otherAddress_;
    }
    if (e.correct()) {
        ++correct_;
        lastCorrect_ = e.at.steady;
    }
    if (e.responseTime) {
        ++responses_[e.responseTime->count()];
        ++responseCount_;
        responseSum_ += e.responseTime->count();
    }
}

// Assigning a fresh object takes every member back to its initializer, so a counter added later
// needs no line here.
void LinkStatistics::reset() {
    *this = LinkStatistics();
}

std::optional<LinkStatistics::Ms> LinkStatistics::minResponse() const {
    if (responses_.empty()) {
        return std::nullopt;
    }
    return Ms(responses_.begin()->first);
}

std::optional<LinkStatistics::Ms> LinkStatistics::maxResponse() const {
    if (responses_.empty()) {
        return std::nullopt;
    }
    return Ms(responses_.rbegin()->first);
}

std::optional<double> LinkStatistics::meanResponseMs() const {
    if (responseCount_ == 0) {
        return std::nullopt;
    }
    return static_cast<double>(responseSum_ / responseCount_);
}

std::optional<LinkStatistics::Ms> LinkStatistics::percentile95() const {
    if (responseCount_ == 0) {
        return std::nullopt;
    }
    // Nearest rank: ceil(0.95 n), counted in whole numbers to stay exact.
    const long long rank = (95 * responseCount_ + 99) / 100;
    // With 21 times the rank is 2094 / 100 = 20, so the walk up the sorted times stops where the
    // running count reaches 20.
    long long seen = 0;
    for (const auto& [ms, count] : responses_) {
        seen += count;
        if (seen >= rank) {
            return Ms(ms);
        }
    }
    return Ms(responses_.rbegin()->first);
}

} // namespace qv
