// The link's counts from fixed sequences of exchanges.

#include "exchange_tracker.h"
#include "extras_fixture.h"
#include "link_statistics.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Feeds a tracker and the statistics as the extras do, on a clock the test moves.
class StatisticsTest : public ::testing::Test {
protected:
    void request(const QByteArray& frame) {
        stats.requestWritten(KindOfRequest(frame));
        // The tracker hands back the previous exchange if it is still open when a new request is
        // written, so a request without a reply is counted only once the next one goes out.
        if (const auto unanswered = tracker.requestWritten(clock.now(), frame)) {
            stats.add(*unanswered);
        }
    }
    void reply(std::chrono::milliseconds after, const QByteArray& bytes) {
        // The clock moves before the bytes are handed over, so a reply that directly follows its
        // request has exactly this response time.
        clock.advance(after);
        stats.add(tracker.replyReceived(clock.now(), bytes));
    }

    FakeClock clock;
    ExchangeTracker tracker;
    LinkStatistics stats;
};

TEST_F(StatisticsTest, EachKindOfFaultIsCountedOnce) {
    const QByteArray good = WithCrc({2, 3, 2, 0, 9});
    request(Poll());
    reply(10ms, good);
    request(Poll()); // no reply
    clock.advance(1000ms);
    request(Poll());
    reply(12ms, Inverted(good));
    request(Poll());
    // Two exception frames arriving together make one reply and one exception, filed under code 4,
    // the byte after 0x83.
    reply(14ms, WithCrc({2, 0x83, 4}) + WithCrc({2, 0x83, 4}));
    request(Poll());
    reply(16ms, WithCrc({3, 3, 2, 0, 9}));
    request(Poll());
    // The cut takes away the CRC, and the reply counts as short rather than as one with a wrong
    // CRC.
    reply(18ms, good.left(5));
    // This request starts with address 0 and its answer with 5, yet the answer counts as correct;
    // only the reply from 3 to a poll is held against its address.
    request(Frame({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0, 0}));
    reply(20ms, WithCrc({5, 0x10, 0x10, 5, 0, 1}));
    reply(5ms, WithCrc({5, 0x10, 0x10, 5, 0, 1})); // the same answer again

    EXPECT_EQ(stats.polls(), 6);
    EXPECT_EQ(stats.otherRequests(), 1);
    EXPECT_EQ(stats.replies(), 7);
    EXPECT_EQ(stats.unanswered(), 1);
    EXPECT_EQ(stats.wrongCrc(), 1);
    EXPECT_EQ(stats.exceptions(), 1);
    EXPECT_EQ(stats.exceptionsByCode(), (std::map<std::uint8_t, long long>{{4, 1}}));
    EXPECT_EQ(stats.otherAddress(), 1);
    EXPECT_EQ(stats.shortReplies(), 1);
    // The first poll's answer, the answer to the write and its repetition.
    EXPECT_EQ(stats.correctReplies(), 3);
    // The repeated answer answered nothing: six response times, 10 to 20 ms.
    EXPECT_EQ(stats.minResponse(), 10ms);
    EXPECT_EQ(stats.maxResponse(), 20ms);
    ASSERT_TRUE(stats.meanResponseMs().has_value());
    // (10 + 12 + 14 + 16 + 18 + 20) / 6 = 15: faulty replies are timed like correct ones.
    EXPECT_DOUBLE_EQ(*stats.meanResponseMs(), 15.0);
    // The repeated answer has no response time but still moves this moment, as it came last.
    EXPECT_EQ(stats.lastCorrectReply(), clock.now().steady);
}

TEST_F(StatisticsTest, NinetyFifthPercentileIsTheNearestRank) {
    struct Row {
        const char* name;
        std::vector<int> times;
        int p95;
    };
    // The rank is 0.95 * n rounded up, in sorted order: 19 of 20, but 19.95 and so 20 of 21.
    // "twenty" starts with its largest time, so taking the 19th as it arrived would give 18.
    const Row rows[] = {
        {"one", {42}, 42},
        {"twenty", {20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 19},
        {"twenty-one",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
         20},
        {"repeated", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 900}, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the statistics start again; the tracker stays, and as each request here is
        // answered, no open exchange leaks into the next row.
        stats.reset();
        for (int ms : r.times) {
            request(Poll());
            reply(std::chrono::milliseconds(ms), WithCrc({2, 3, 2, 0, 1}));
        }
        EXPECT_EQ(stats.percentile95(), std::chrono::milliseconds(r.p95));
    }
}

TEST_F(StatisticsTest, ResetStartsEveryCountAgain) {
    request(Poll());
    reply(30ms, WithCrc({2, 0x83, 2}));
    request(Poll());
    reply(30ms, WithCrc({2, 3, 2, 0, 1}));
    stats.reset();
    EXPECT_EQ(stats.polls(), 0);
    EXPECT_EQ(stats.replies(), 0);
    EXPECT_EQ(stats.exceptions(), 0);
    EXPECT_TRUE(stats.exceptionsByCode().empty());
    EXPECT_FALSE(stats.minResponse().has_value());
    EXPECT_FALSE(stats.percentile95().has_value());
    EXPECT_FALSE(stats.meanResponseMs().has_value());
    EXPECT_FALSE(stats.lastCorrectReply().has_value());
    request(Poll());
    reply(7ms, WithCrc({2, 3, 2, 0, 1}));
    EXPECT_EQ(stats.polls(), 1);
    // The 30 ms from before the reset would show here if the old times had been kept.
    EXPECT_EQ(stats.maxResponse(), 7ms);
}

} // namespace
} // namespace qv::test
