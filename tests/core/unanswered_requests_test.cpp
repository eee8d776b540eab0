/*
 * Checks how a reply that arrives after its wait is matched to the request it answers. Each test
 * remembers one or more probes with the time they were handed over, then offers received bytes and
 * a later time to takeLate. A match needs a whole good reply at the very front of the bytes and a
 * request still within the 3000 ms it is kept for; taking it also removes the request. Times are
 * passed in, so no test sleeps.
 */
#include "unanswered_requests.h"

#include "crc16.h"
#include "reply_check.h"
#include "requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = UnansweredRequests::Clock;

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    AppendCrc(frame);
    return frame;
}

// The poll asks for one register from register 0 with function 3, which is the question ProbeReply
// answers. The expected reply is dereferenced at once, so the poll must be one that
// ExpectedReplyTo can read.
UnansweredRequests::Request Probe(std::uint8_t address, Clock::time_point at) {
    const Request poll = PollRequest(address, 3, 0, 1);
    return {*ExpectedReplyTo(poll.shown()), poll.shown().size(), 9600, at};
}

// Seven bytes: address, function, a byte count of 2, the value 0x004D (77) and two CRC bytes.
std::vector<std::uint8_t> ProbeReply(std::uint8_t address) {
    return WithCrc({address, 0x03, 0x02, 0x00, 0x4D});
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(UnansweredRequests, ALateReplyAtTheFrontIsTakenWithItsRequest) {
    UnansweredRequests requests(3000ms);
    requests.remember(Probe(1, t0));
    requests.remember(Probe(2, t0 + 40ms));
    // Address 1's reply, then the start of address 3's own reply.
    const auto late = requests.takeLate(Joined(ProbeReply(1), {0x03, 0x03}), t0 + 200ms);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->request.want.address, 1);
    EXPECT_EQ(late->request.handedOver, t0);
    // Nine bytes were offered, but the length covers address 1's seven only; the two that follow
    // are not part of the late reply.
    EXPECT_EQ(late->length, 7u);
    EXPECT_FALSE(late->exception);
    // Taken once: the same reply is not late twice.
    EXPECT_FALSE(requests.takeLate(ProbeReply(1), t0 + 200ms).has_value());
    // Address 2's request was not answered and is still remembered.
    EXPECT_FALSE(requests.empty());
}

TEST(UnansweredRequests, AnExceptionReplyIsLateEvidenceToo) {
    UnansweredRequests requests(3000ms);
    requests.remember(Probe(9, t0));
    // 0x83 is function 0x03 with the top bit set, the mark of an exception; 0x02 is its code. With
    // the CRC the frame is five bytes.
    const auto late = requests.takeLate(WithCrc({0x09, 0x83, 0x02}), t0 + 300ms);
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->exception);
    EXPECT_EQ(late->length, kExceptionReplyLength);
}

// What is not a whole good reply to a remembered request stays where it is.
struct NotLateRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Counted from t0, when the probe was handed over, so 3001 ms is just past the 3000 ms limit.
    std::chrono::milliseconds after;
};

void PrintTo(const NotLateRow& row, std::ostream* out) {
    *out << row.name;
}

class NotALateReply : public ::testing::TestWithParam<NotLateRow> {};

TEST_P(NotALateReply, IsLeftAlone) {
    const NotLateRow& row = GetParam();
    UnansweredRequests requests(3000ms);
    requests.remember(Probe(1, t0));
    EXPECT_FALSE(requests.takeLate(row.bytes, t0 + row.after).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NotALateReply,
    ::testing::Values(NotLateRow{"OtherStation", ProbeReply(4), 100ms},
                      NotLateRow{"OnlyItsBeginning", {0x01, 0x03, 0x02}, 100ms},
                      NotLateRow{"BadCrc", {0x01, 0x03, 0x02, 0x00, 0x4D, 0x00, 0x00}, 100ms},
                      NotLateRow{"BehindStrayBytes", Joined({0x00}, ProbeReply(1)), 100ms},
                      NotLateRow{"Nothing", {}, 100ms},
                      // Later than kept for: beyond any allowance, no longer waited for.
                      NotLateRow{"TooLate", ProbeReply(1), 3001ms}),
    [](const ::testing::TestParamInfo<NotLateRow>& info) { return info.param.name; });

TEST(UnansweredRequests, TheSameQuestionAskedAgainReplacesTheFirst) {
    UnansweredRequests requests(3000ms);
    requests.remember(Probe(1, t0));
    requests.remember(Probe(1, t0 + 500ms));
    const auto late = requests.takeLate(ProbeReply(1), t0 + 600ms);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->request.handedOver, t0 + 500ms);
    // One take empties the store, so the second probe took the first one's place and was not added
    // beside it.
    EXPECT_TRUE(requests.empty());
}

TEST(UnansweredRequests, KeepsABoundedNumber) {
    UnansweredRequests requests(3000ms);
    // All share the time t0, so the order of remembering decides which is oldest. The highest
    // address, kKept + 10, must still fit in a byte.
    for (int a = 1; a <= static_cast<int>(UnansweredRequests::kKept) + 10; ++a) {
        requests.remember(Probe(static_cast<std::uint8_t>(a), t0));
    }
    // The oldest gave way.
    EXPECT_FALSE(requests.takeLate(ProbeReply(1), t0 + 1ms).has_value());
    EXPECT_TRUE(requests
                    .takeLate(ProbeReply(static_cast<std::uint8_t>(UnansweredRequests::kKept + 10)),
                              t0 + 1ms)
                    .has_value());
}

} // namespace
} // namespace qv
