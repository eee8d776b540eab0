#pragma once

#include "exchange.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace qv {

// The counts of the link since the last reset: requests, replies and each kind of fault, the
// response times and when the last correct reply came.
class LinkStatistics {
public:
    using Ms = std::chrono::milliseconds;

    void requestWritten(RequestKind kind);
    void add(const Exchange& exchange);
    void reset();

    long long polls() const { return polls_; }
    long long otherRequests() const { return otherRequests_; }
    long long replies() const { return replies_; }
    long long unanswered() const { return unanswered_; }
    // Replies whose frame is complete but ends in the wrong check bytes. A short reply counts
    // as short only.
    long long wrongCrc() const { return wrongCrc_; }
    long long exceptions() const { return exceptions_; }
    // Exception replies by their code.
    const std::map<std::uint8_t, long long>& exceptionsByCode() const { return byCode_; }
    long long otherAddress() const { return otherAddress_; }
    long long shortReplies() const { return short_; }
    long long correctReplies() const { return correct_; }

    // Response times of the replies that answered a request: none before the first.
    std::optional<Ms> minResponse() const;
    std::optional<Ms> maxResponse() const;
    std::optional<double> meanResponseMs() const;
    // The 95th percentile by nearest rank: the smallest time that at least 95 % of the
    // response times do not exceed.
    std::optional<Ms> percentile95() const;

    std::optional<std::chrono::steady_clock::time_point> lastCorrectReply() const {
        return lastCorrect_;
    }

private:
    long long polls_ = 0;
    long long otherRequests_ = 0;
    long long replies_ = 0;
    long long unanswered_ = 0;
    long long wrongCrc_ = 0;
    long long exceptions_ = 0;
    long long otherAddress_ = 0;
    long long short_ = 0;
    long long correct_ = 0;
    std::map<std::uint8_t, long long> byCode_;
    // Response times in whole milliseconds with how often each came: exact percentiles in a
    // size bounded by the number of distinct times, however long the tool runs.
    std::map<Ms::rep, long long> responses_;
    long long responseCount_ = 0;
    long double responseSum_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCorrect_;
};

} // namespace qv
