// The faults the simulator can put on the line, each switched on with probability 1 (or a
// seed) so that the test knows what must come.

#include "sim_line.h"

#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The tests with --wind 123 send this one poll and judge what comes back against kReply, seven
// bytes: five of body (0x007B is 123) and two of CRC. A changed wind value has to change in both
// places.
const Bytes kPoll = ToolPoll(2, 3, 0, 1);
const Bytes kReply = WithCrc({0x02, 0x03, 0x02, 0x00, 0x7B}); // --wind 123

// Compares from the back. The size test must come first, since std::equal is given no end for
// bytes and would run past its front when the tail is longer.
bool EndsWith(const Bytes& bytes, const Bytes& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), bytes.rbegin());
}

using SimFaults = SimFixture;

TEST_F(SimFaults, DropGivesNoAnswer) {
    start({"--wind", "123", "--drop", "1"});
    line().send(kPoll);
    EXPECT_TRUE(line().read(1, kSilence).empty());
}

TEST_F(SimFaults, CorruptCrcKeepsTheBodyAndBreaksTheCheck) {
    start({"--wind", "123", "--corrupt-crc", "1"});
    const Bytes reply = line().transact(kPoll, 7);
    ASSERT_EQ(reply.size(), 7u);
    // Only the five bytes before the CRC are compared, so the fault must leave the body whole.
    EXPECT_TRUE(std::equal(kReply.begin(), kReply.begin() + 5, reply.begin()));
    EXPECT_FALSE(CrcOk(reply));
}

TEST_F(SimFaults, TruncateSendsAStrictPrefixOfTheReply) {
    start({"--wind", "123", "--truncate", "1", "--seed", "5"});
    for (int i = 0; i < 3; ++i) {
        line().send(kPoll);
        // The cut length is not known beforehand, so the first read waits for one byte and the
        // second gathers what follows until the line stays silent. It asks for a whole reply's
        // length, so an uncut reply shows up and fails the bound below.
        Bytes reply = line().read(1);
        const Bytes rest = line().read(kReply.size(), kSilence);
        reply.insert(reply.end(), rest.begin(), rest.end());
        ASSERT_GE(reply.size(), 1u) << "poll " << i;
        // Keeps the comparison below inside kReply as well: a longer reply would take std::equal
        // past its end.
        ASSERT_LT(reply.size(), kReply.size()) << "poll " << i;
        EXPECT_TRUE(std::equal(reply.begin(), reply.end(), kReply.begin())) << "poll " << i;
    }
}

TEST_F(SimFaults, GarbageComesBeforeAValidReply) {
    start({"--wind", "123", "--garbage", "1", "--seed", "5"});
    line().send(kPoll);
    // Stops once the reply is at the end with at least one byte before it; a bare reply does not
    // satisfy it. With one to eight bytes of garbage the total is 8 to 15.
    const Bytes got = line().readUntil(
        [](const Bytes& b) { return b.size() > kReply.size() && EndsWith(b, kReply); },
        kReplyLimit);
    ASSERT_TRUE(EndsWith(got, kReply));
    EXPECT_GE(got.size(), kReply.size() + 1);
    EXPECT_LE(got.size(), kReply.size() + 8);
    EXPECT_TRUE(line().read(1, kSilence).empty()) << "more than the garbage and one reply";
}

TEST_F(SimFaults, DuplicateSendsTheReplyTwice) {
    start({"--wind", "123", "--duplicate", "1"});
    Bytes twice = kReply;
    twice.insert(twice.end(), kReply.begin(), kReply.end());
    EXPECT_EQ(line().transact(kPoll, twice.size()), twice);
}

TEST_F(SimFaults, DelayHoldsTheReplyBack) {
    start({"--wind", "123", "--delay", "600"});
    line().send(kPoll);
    // An empty read here takes nothing off the line, so the next read still finds the reply from
    // its first byte.
    EXPECT_TRUE(line().read(1, std::chrono::milliseconds(100)).empty());
    EXPECT_EQ(line().read(kReply.size()), kReply);
}

TEST_F(SimFaults, PaceStillDeliversTheWholeReply) {
    start({"--wind", "123", "--pace", "--baud", "2400"}, 2400);
    // Eight registers make 21 bytes: address, function and byte count, then 16 of data and two of
    // CRC.
    const Bytes reply = line().transact(ToolPoll(2, 3, 0, 8), 21);
    ASSERT_EQ(reply.size(), 21u);
    EXPECT_TRUE(CrcOk(reply));
    EXPECT_EQ(RegisterValues(reply).at(0), 123);
}

TEST_F(SimFaults, ExceptionLeavesTheRequestUndone) {
    start({"--exception"});
    const Bytes toAddress5{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x7A, 0x02};
    // 0x90 is function 0x10 with the high bit set, and 4 is the exception code. The request goes
    // to unit 0, yet the answer carries the sensor's own address, 2.
    EXPECT_EQ(line().transact(toAddress5, 5), WithCrc({0x02, 0x90, 0x04}));
    // Had the write been carried out, the sensor would be at 5 and this poll at 2 would get no
    // answer.
    EXPECT_EQ(line().transact(kPoll, 5), WithCrc({0x02, 0x83, 0x04})) << "the address changed";
}

struct ExceptionForm {
    const char* name;
    std::vector<std::string> args;

    friend void PrintTo(const ExceptionForm& row, std::ostream* os) { *os << row.name; }
};

class SimExceptionOption : public SimFixture,
                           public ::testing::WithParamInterface<ExceptionForm> {};

TEST_P(SimExceptionOption, AnswersWithDeviceFailure) {
    std::vector<std::string> args = GetParam().args;
    // The wind goes after the form under test, so a bare --exception is followed by another option
    // and must not take it as its value.
    args.insert(args.end(), {"--wind", "123"});
    start(args);
    EXPECT_EQ(line().transact(kPoll, 5), WithCrc({0x02, 0x83, 0x04}));
}

INSTANTIATE_TEST_SUITE_P(Forms, SimExceptionOption,
                         ::testing::Values(ExceptionForm{"Bare", {"--exception"}},
                                           ExceptionForm{"WithEquals", {"--exception=1"}},
                                           ExceptionForm{"WithValue", {"--exception", "1"}}),
                         [](const ::testing::TestParamInfo<ExceptionForm>& info) {
                             return std::string(info.param.name);
                         });

// A fault given in a --sensor's settings strikes that sensor alone; the others answer as asked.
struct PerSensorRow {
    const char* name;
    std::vector<std::string> args;
    // Must match the address in the row's --sensor text, because the test polls this one for the
    // fault.
    std::uint8_t faulty;
};

// Serves TEST_P and TEST_F alike; a TEST_F on it must not call GetParam(), which aborts outside a
// parameterized test.
class SimPerSensorFaults : public SimFixture, public ::testing::WithParamInterface<PerSensorRow> {};

TEST_P(SimPerSensorFaults, StrikeOnlyTheirSensor) {
    start(GetParam().args);
    const auto good = [](std::uint8_t a) { return WithCrc({a, 0x03, 0x02, 0x00, 0x7B}); };
    EXPECT_EQ(line().transact(ToolPoll(2, 3, 0, 1), 7), good(2));
    const std::uint8_t f = GetParam().faulty;
    const Bytes exception = WithCrc({f, 0x83, 0x04});
    // The row's name also picks the expected answer: five bytes of exception, or seven with a bad
    // CRC. A renamed or added row needs this test looked at too.
    if (std::string(GetParam().name) == "Exception") {
        EXPECT_EQ(line().transact(ToolPoll(f, 3, 0, 1), 5), exception);
    } else {
        const Bytes reply = line().transact(ToolPoll(f, 3, 0, 1), 7);
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_FALSE(CrcOk(reply));
    }
    // Asked again, the good sensor is still good: the fault is not the line's.
    EXPECT_EQ(line().transact(ToolPoll(2, 3, 0, 1), 7), good(2));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SimPerSensorFaults,
    ::testing::Values(
        PerSensorRow{
            "Exception", {"--address", "2", "--wind", "123", "--sensor", "5:exception=1"}, 5},
        PerSensorRow{
            "CorruptCrc", {"--address", "2,9", "--wind", "123", "--sensor", "9:corrupt-crc=1"}, 9}),
    [](const ::testing::TestParamInfo<PerSensorRow>& info) {
        return std::string(info.param.name);
    });

TEST_F(SimPerSensorFaults, AGlobalFaultStillStrikesEverySensor) {
    start({"--address", "2,9", "--wind", "123", "--corrupt-crc", "1"});
    for (const std::uint8_t a : {2, 9}) {
        const Bytes reply = line().transact(ToolPoll(a, 3, 0, 1), 7);
        // int{a} makes the message show a number; a std::uint8_t would print as a character.
        ASSERT_EQ(reply.size(), 7u) << int{a};
        EXPECT_FALSE(CrcOk(reply)) << int{a};
    }
}

// Twenty polls with a fault that strikes about half the time and the wind's random walk.
std::vector<Bytes> SeededRun(const std::string& seed) {
    // Each run starts its own process, so the random sequence begins afresh from the seed. No
    // --wind is given, which leaves the wind to vary too.
    SimProcess sim({"--seed", seed, "--corrupt-crc", "0.5"});
    SimLine line(sim.devicePath());
    std::vector<Bytes> replies;
    for (int i = 0; i < 20; ++i) {
        replies.push_back(line.transact(kPoll, 7));
    }
    return replies;
}

TEST(SimSeed, SameSeedRepeatsTheRunAndAnotherSeedDoesNot) {
    const std::vector<Bytes> first = SeededRun("42");
    const auto corrupted =
        std::count_if(first.begin(), first.end(), [](const Bytes& reply) { return !CrcOk(reply); });
    // At least one reply struck and one spared shows that the fault really varied, so the equality
    // below compares random choices and not twenty like outcomes.
    EXPECT_GT(corrupted, 0);
    EXPECT_LT(corrupted, 20);
    EXPECT_EQ(SeededRun("42"), first);
    EXPECT_NE(SeededRun("43"), first);
}

} // namespace
} // namespace qv::test
