#include "round_trip.h"
#include "server_questions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A line's samples and the allowance they lead to, worked out by hand from RFC 6298's rules
// (first sample R: round trip R, variation R/2; then variation 3/4 and round trip 7/8 of the old
// with the rest from the sample; allowance the round trip plus four variations, at least 1 ms
// above it, rounded up to whole milliseconds, within the floor and the ceiling).
struct EstimateRow {
    const char* name;
    std::vector<microseconds> samples;
    milliseconds allowance;
};

void PrintTo(const EstimateRow& row, std::ostream* out) {
    *out << row.name;
}

class RoundTripEstimate : public ::testing::TestWithParam<EstimateRow> {};

TEST_P(RoundTripEstimate, GivesTheAllowanceOfItsSamples) {
    const EstimateRow& row = GetParam();
    RoundTrip timing;
    for (const microseconds sample : row.samples) {
        timing.add(sample);
    }
    EXPECT_EQ(timing.allowance(), row.allowance);
    EXPECT_EQ(timing.samples(), static_cast<long>(row.samples.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoundTripEstimate,
    ::testing::Values(
        // Nothing measured yet: the conservative start.
        EstimateRow{"NoSample", {}, kAllowanceBeforeSamples},
        // 200 ms: 200 + 4 x 100 = 600 ms.
        EstimateRow{"OneCellularSample", {200ms}, 600ms},
        // The same 200 ms again: variation 3/4 x 100 = 75, 200 + 300 = 500 ms.
        EstimateRow{"TwoEqualSamples", {200ms, 200ms}, 500ms},
        // A steady network loses its variation: after 40 equal samples it is under 1 us of
        // 100 ms, so the allowance is the round trip and the 1 ms of granularity.
        EstimateRow{"SteadyNetwork", std::vector<microseconds>(40, 100ms), 101ms},
        // A loopback's 0.1 ms gives the floor, not less.
        EstimateRow{"Loopback", {100us, 120us, 90us}, kAllowanceFloor},
        // A reply that took 0 (faster than the turnaround allows for) is still a sample.
        EstimateRow{"ZeroSamples", {0us, 0us}, kAllowanceFloor},
        // A satellite link that stalled: never beyond the ceiling.
        EstimateRow{"HugeSample", {20s}, kAllowanceCeiling},
        // Jitter widens the allowance: 150, 250, 150, 250 ms.
        // 150: rt 150, var 75. 250: var (225 + 100)/4 = 81.25, rt 162.5.
        // 150: var (243.75 + 12.5)/4 = 64.0625, rt 160.9375.
        // 250: var (192.1875 + 89.0625)/4 = 70.3125, rt 172.0703125.
        // 172.0703125 + 281.25 = 453.3203125 -> 454 ms.
        EstimateRow{"Jitter", {150ms, 250ms, 150ms, 250ms}, 454ms}),
    [](const ::testing::TestParamInfo<EstimateRow>& info) { return info.param.name; });

TEST(RoundTripSeed, ServesUntilTheLinesOwnFirstSampleReplacesIt) {
    RoundTrip timing;
    // The system measured a loopback hop to a relay.
    timing.seed(50us, 25us);
    EXPECT_EQ(timing.allowance(), kAllowanceFloor);
    EXPECT_EQ(timing.samples(), 0);
    EXPECT_FALSE(timing.last().has_value());
    // The line's own sample tells the true distance: the seed is forgotten, not averaged in.
    timing.add(200ms);
    EXPECT_EQ(timing.smoothed(), microseconds(200ms));
    EXPECT_EQ(timing.allowance(), 600ms);
    // A later seed (a reconnect's handshake) changes nothing the line measured.
    timing.seed(50us, 25us);
    EXPECT_EQ(timing.smoothed(), microseconds(200ms));
}

TEST(RoundTripSeed, ResetForgetsEverything) {
    RoundTrip timing;
    timing.add(300ms);
    timing.reset();
    EXPECT_EQ(timing.allowance(), kAllowanceBeforeSamples);
    EXPECT_FALSE(timing.smoothed().has_value());
}

// From the hand-over to the reply's last byte, less the far line's own time: at 9600 baud an
// eight-byte request is 8334 us, a seven-byte reply 7292 us, the turnaround 20 ms.
struct ReplyRow {
    const char* name;
    microseconds sinceHandOver;
    int baud;
    microseconds expected;
};

void PrintTo(const ReplyRow& row, std::ostream* out) {
    *out << row.name;
}

class ReplyRoundTripOf : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(ReplyRoundTripOf, IsWhatTheNetworkAdded) {
    const ReplyRow& row = GetParam();
    EXPECT_EQ(ReplyRoundTrip(row.sinceHandOver, row.baud, 8, 7), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyRoundTripOf,
    ::testing::Values(ReplyRow{"Cellular", 235626us, 9600, 200000us},
                      ReplyRow{"ExactlyTheLine", 35626us, 9600, 0us},
                      // A device quicker than the turnaround allowed: no negative round trip.
                      ReplyRow{"FasterThanTheTurnaround", 20000us, 9600, 0us},
                      // At 2400 baud the characters take four times as long.
                      ReplyRow{"SlowRate", 62501us + 20000us + 1000us, 2400, 1000us}),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return info.param.name; });

using Clock = ServerQuestions::Clock;
using rfc2217::Command;

TEST(ServerQuestions, EachAnswerEndsTheOldestQuestionOfItsCommandWithASample) {
    ServerQuestions questions;
    RoundTrip timing;
    const Clock::time_point t0{};
    questions.asked(Command::PurgeData, t0);
    questions.asked(Command::PurgeData, t0 + 10ms);
    questions.asked(Command::SetBaudRate, t0 + 20ms);
    // One purge answered at 100 ms: the first purge's 100 ms.
    questions.answered(Command::PurgeData, 1, t0 + 100ms, timing);
    ASSERT_EQ(timing.samples(), 1);
    EXPECT_EQ(timing.last(), microseconds(100ms));
    // The same count again ends nothing more.
    questions.answered(Command::PurgeData, 1, t0 + 150ms, timing);
    EXPECT_EQ(timing.samples(), 1);
    // The rate's answer: its own 90 ms, not a purge's.
    questions.answered(Command::SetBaudRate, 1, t0 + 110ms, timing);
    EXPECT_EQ(timing.last(), microseconds(90ms));
    EXPECT_TRUE(questions.open(Command::PurgeData));
    EXPECT_FALSE(questions.open(Command::SetBaudRate));
}

TEST(ServerQuestions, SilenceCountsOnlyForCommandsTheServerAnswers) {
    ServerQuestions questions;
    RoundTrip timing;
    const Clock::time_point t0{};
    // A server that never acknowledged a purge is not silent for it.
    questions.asked(Command::PurgeData, t0);
    EXPECT_FALSE(questions.unansweredSince().has_value());
    // It answered the rate once; the next rate question, unanswered, is silence from then on.
    questions.asked(Command::SetBaudRate, t0 + 1ms);
    questions.answered(Command::SetBaudRate, 1, t0 + 2ms, timing);
    EXPECT_FALSE(questions.unansweredSince().has_value());
    questions.asked(Command::SetBaudRate, t0 + 5s);
    EXPECT_EQ(questions.unansweredSince(), t0 + 5s);
}

TEST(ServerQuestions, AnswersNobodyAskedForEndNothing) {
    ServerQuestions questions;
    RoundTrip timing;
    questions.answered(Command::SetBaudRate, 3, Clock::time_point{} + 1s, timing);
    EXPECT_EQ(timing.samples(), 0);
    // And they do not end a question asked afterwards.
    questions.asked(Command::SetBaudRate, Clock::time_point{} + 2s);
    EXPECT_TRUE(questions.open(Command::SetBaudRate));
}

TEST(ServerQuestions, KeepsABoundedNumberOfOpenQuestions) {
    ServerQuestions questions;
    RoundTrip timing;
    const Clock::time_point t0{};
    for (std::size_t i = 0; i < 10 * ServerQuestions::kKeptPerCommand; ++i) {
        questions.asked(Command::PurgeData, t0 + i * 1ms);
    }
    // Every answer the server could still give ends one kept question; no more.
    questions.answered(Command::PurgeData, 10 * ServerQuestions::kKeptPerCommand, t0 + 1s, timing);
    EXPECT_EQ(timing.samples(), static_cast<long>(ServerQuestions::kKeptPerCommand));
    EXPECT_FALSE(questions.open(Command::PurgeData));
}

} // namespace
} // namespace qv::transport
