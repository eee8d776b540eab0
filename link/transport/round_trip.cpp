#include "round_trip.h"

#include "line_timing.h"

#include <algorithm>

namespace qv::transport {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The clock's granularity in RFC 6298's sum: a variation of 0 still leaves this much.
constexpr microseconds kGranularity{1000};

microseconds Distance(microseconds a, microseconds b) {
    return a > b ? a - b : b - a;
}

} // namespace

microseconds ReplyRoundTrip(std::chrono::steady_clock::duration sinceHandOver, int baud,
                            std::size_t requestBytes, std::size_t replyBytes) {
    const auto farLine = WireTime(requestBytes, baud) + kTurnaround + WireTime(replyBytes, baud);
    const auto beyond = std::chrono::duration_cast<microseconds>(sinceHandOver) - farLine;
    return std::max(beyond, microseconds{0});
}

milliseconds LateReplyWait(const RoundTrip* timing) {
    if (timing == nullptr) {
        return milliseconds{0};
    }
    return timing->samples() > 0 ? timing->allowance() : kAllowanceBeforeSamples;
}

bool WantsSamples(const RoundTrip* timing) {
    return timing != nullptr && timing->samples() < kSamplesForAScan;
}

void RoundTrip::seed(Duration roundTrip, Duration variation) {
    if (samples_ > 0) {
        return;
    }
    smoothed_ = std::max(roundTrip, Duration{0});
    variation_ = std::max(variation, Duration{0});
}

// RFC 6298 section 2: the first sample sets the round trip and half of it as the variation;
// each later one moves the variation a quarter and the round trip an eighth of the way.
void RoundTrip::add(Duration sample) {
    sample = std::max(sample, Duration{0});
    last_ = sample;
    if (samples_++ == 0) {
        smoothed_ = sample;
        variation_ = sample / 2;
        return;
    }
    variation_ = (3 * variation_ + Distance(*smoothed_, sample)) / 4;
    smoothed_ = (7 * *smoothed_ + sample) / 8;
}

milliseconds RoundTrip::allowance() const {
    if (!smoothed_) {
        return kAllowanceBeforeSamples;
    }
    const microseconds sum = *smoothed_ + std::max(kGranularity, 4 * variation_);
    const milliseconds whole = std::chrono::ceil<milliseconds>(sum);
    return std::clamp(whole, kAllowanceFloor, kAllowanceCeiling);
}

std::optional<RoundTrip::Duration> RoundTrip::smoothed() const {
    return smoothed_;
}

std::optional<RoundTrip::Duration> RoundTrip::last() const {
    if (samples_ == 0) {
        return std::nullopt;
    }
    return last_;
}

} // namespace qv::transport
