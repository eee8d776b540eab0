// The simulated sensor's answers, byte for byte, over its pseudo-terminal.

#include "sim_line.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Leaves out the terminating zero, which has no place in a device-info reply, so "V2" gives two
// bytes.
Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// The head is taken by value, so the caller's bytes stay as they were and only the copy grows.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Lends the fixture's start() and line() to a test body that runs once for each Exchange row.
class SimReplies : public SimFixture, public ::testing::WithParamInterface<Exchange> {};

TEST_P(SimReplies, AnswerIsExact) {
    const Exchange& row = GetParam();
    start(row.args);
    // The length of the expected reply doubles as the number of bytes to ask for: 7 for a read of
    // one register, 5 for an exception.
    const Bytes reply = line().transact(row.request, row.reply.size());
    EXPECT_EQ(reply, row.reply);
    EXPECT_TRUE(CrcOk(reply));
}

// A read of register 0 at address 2. The CRC 84 39 ends the eight-byte frame, and the zero after
// it is an extra byte the sensor has to tolerate.
const Bytes kToolPoll{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00};
// Address 0xFA reaches the sensor whatever its own address is: one started at address 9 replies
// from 9 with the value 9.
const Bytes kAddressRead{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81};
// Function 0x26 is accepted here with a count of 5; the table below shows a count of 4 refused
// with code 2.
const Bytes kDeviceInfo{0x02, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x3D};

// A good read carries a byte count and then two bytes per register, high byte first: 0x10 is 16
// bytes for eight registers, and 27 10 is 10000 in register 1. A refusal sets the top bit of the
// function and adds a code: 1 for an unknown function, 2 for a register or count out of range, 3
// for a bad value. Function 0x10 asked to set address 0 or 248 therefore comes back as 90 03.
// Device-info text fills exactly 11 characters (0x0B), padded with blanks or cut.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimReplies,
    ::testing::Values(
        Exchange{"PollOfTheWindSpeed",
                 {"--wind", "123"},
                 kToolPoll,
                 WithCrc({0x02, 0x03, 0x02, 0x00, 0x7B})},
        Exchange{"PollOfAllEightRegisters",
                 {"--wind", "65535"},
                 {0x02, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x3F, 0x00},
                 WithCrc({0x02, 0x03, 0x10, 0xFF, 0xFF, 0x27, 0x10, 0x01, 0xF4, 0x00, 0x00, 0x25,
                          0x80, 0x0B, 0xB8, 0x00, 0x00, 0x00, 0x00})},
        Exchange{"Function4ReadsTheSameRegisters",
                 {},
                 ToolPoll(2, 4, 1, 2),
                 WithCrc({0x02, 0x04, 0x04, 0x27, 0x10, 0x01, 0xF4})},
        Exchange{"ReadOfTheLastRegister",
                 {},
                 ToolPoll(2, 3, 7, 1),
                 WithCrc({0x02, 0x03, 0x02, 0x00, 0x00})},
        Exchange{"AnswerAtAnotherAddress",
                 {"--address", "247", "--wind", "5"},
                 ToolPoll(247, 3, 0, 1),
                 WithCrc({0xF7, 0x03, 0x02, 0x00, 0x05})},
        Exchange{"AddressReadAnswersFromItsOwnAddress",
                 {"--address", "9"},
                 kAddressRead,
                 WithCrc({0x09, 0x03, 0x02, 0x00, 0x09})},
        Exchange{"DeviceInfoDefaultText",
                 {},
                 kDeviceInfo,
                 WithCrc(Concat({0x02, 0x26, 0x0B}, Text("QV2716E-V10")))},
        Exchange{"DeviceInfoShortTextPaddedWithBlanks",
                 {"--info", "V2"},
                 kDeviceInfo,
                 WithCrc(Concat({0x02, 0x26, 0x0B}, Text("V2         ")))},
        Exchange{"DeviceInfoLongTextCut",
                 {"--info", "ABCDEFGHIJKLMNOP"},
                 kDeviceInfo,
                 WithCrc(Concat({0x02, 0x26, 0x0B}, Text("ABCDEFGHIJK")))},
        Exchange{"ReadPastRegister7", {}, ToolPoll(2, 3, 7, 2), WithCrc({0x02, 0x83, 0x02})},
        Exchange{"ReadStartingAtRegister8", {}, ToolPoll(2, 3, 8, 1), WithCrc({0x02, 0x83, 0x02})},
        Exchange{"ReadOfNoRegisters", {}, ToolPoll(2, 3, 0, 0), WithCrc({0x02, 0x83, 0x02})},
        Exchange{"ReadOf126Registers",
                 {},
                 WithCrc({0x02, 0x04, 0x00, 0x00, 0x00, 0x7E}),
                 WithCrc({0x02, 0x84, 0x02})},
        Exchange{"UnknownFunction",
                 {},
                 WithCrc({0x02, 0x05, 0x00, 0x00, 0xFF, 0x00}),
                 WithCrc({0x02, 0x85, 0x01})},
        Exchange{"WriteBelowTheParameters",
                 {},
                 WithCrc({0x02, 0x06, 0x00, 0x00, 0x00, 0x01}),
                 WithCrc({0x02, 0x86, 0x02})},
        Exchange{"WriteAboveTheParameters",
                 {},
                 WithCrc({0x02, 0x06, 0x0A, 0x06, 0x00, 0x01}),
                 WithCrc({0x02, 0x86, 0x02})},
        Exchange{"DeviceInfoWithAnotherCount",
                 {},
                 WithCrc({0x02, 0x26, 0x00, 0x00, 0x00, 0x04}),
                 WithCrc({0x02, 0xA6, 0x02})},
        Exchange{"AddressChangeToZero",
                 {},
                 WithCrc({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}),
                 WithCrc({0x02, 0x90, 0x03})},
        Exchange{"AddressChangeTo248",
                 {},
                 WithCrc({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF8}),
                 WithCrc({0x02, 0x90, 0x03})},
        Exchange{"AddressChangeAtItsOwnAddress",
                 {},
                 WithCrc({0x02, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x07}),
                 WithCrc({0x07, 0x10, 0x10, 0x07, 0x00, 0x01})},
        Exchange{"MultipleWriteToAnotherRegister",
                 {},
                 WithCrc({0x02, 0x10, 0x0A, 0x01, 0x00, 0x01, 0x02, 0x00, 0x07}),
                 WithCrc({0x02, 0x90, 0x02})}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

using SimAddressChange = SimFixture;

// The change is sent to address 0 as a write of 5 to register 0x1000. The reply comes from the new
// address and also has it in place of the register's low byte, so 10 00 returns as 10 05.
TEST_F(SimAddressChange, ReplyCarriesTheNewAddressWhichAnswersFromThenOn) {
    start({"--wind", "7"});
    const Bytes reply =
        line().transact(Bytes{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x7A, 0x02}, 8);
    // Stops the test here on a short reply, because the next line indexes into it.
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[3], 0x05);
    EXPECT_EQ(reply, WithCrc({0x05, 0x10, 0x10, 0x05, 0x00, 0x01}));

    // Only silence proves that the old address was given up, so this waits out kSilence for a
    // single byte.
    line().send(ToolPoll(2, 3, 0, 1));
    EXPECT_TRUE(line().read(1, kSilence).empty()) << "the old address still answers";

    EXPECT_EQ(line().transact(ToolPoll(5, 3, 0, 1), 7), WithCrc({0x05, 0x03, 0x02, 0x00, 0x07}));
    // Reading through 0xFA does not depend on knowing the new address, so it confirms the change
    // independently.
    const Bytes readBack = line().transact(kAddressRead, 7);
    ASSERT_FALSE(readBack.empty());
    EXPECT_EQ(readBack[0], 0x05);
}

// A parameter write at the sensor's address and the register it shows in.
struct ParameterWrite {
    const char* name;
    // The whole frame with its CRC. It is also the expected reply, since a successful write is
    // echoed unchanged.
    Bytes request;
    // Index into the eight registers read back, not the register number that was written.
    std::size_t shownIn;
    std::uint16_t shown;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const ParameterWrite& row, std::ostream* os) { *os << row.name; }
};

class SimParameterWrite : public SimFixture,
                          public ::testing::WithParamInterface<ParameterWrite> {};

// Writes one parameter, then reads all eight registers in a single poll to see where the value
// landed. The wind is fixed at 77 so that register 0 has a known value too.
TEST_P(SimParameterWrite, EchoesAndTheReadShowsTheValue) {
    const ParameterWrite& row = GetParam();
    start({"--address", "1", "--wind", "77"});
    EXPECT_EQ(line().transact(row.request, row.request.size()), row.request);
    // 21 bytes are three of header, 16 of data for eight registers, and two of CRC.
    const Bytes registers = line().transact(ToolPoll(1, 3, 0, 8), 21);
    ASSERT_EQ(registers.size(), 21u);
    EXPECT_EQ(RegisterValues(registers).at(row.shownIn), row.shown);
}

// Writes to 0x0A01 through 0x0A05 show in registers 1 through 5: 07 D0 written to 0x0A01 reads
// back as 2000 in register 1. A write to 0x0A00 is echoed as well, but register 0 goes on showing
// the wind, 77, and not 0x1234.
INSTANTIATE_TEST_SUITE_P(
    Registers, SimParameterWrite,
    ::testing::Values(
        ParameterWrite{
            "ScalingCoefficient", {0x01, 0x06, 0x0A, 0x01, 0x07, 0xD0, 0xD8, 0x7E}, 1, 2000},
        ParameterWrite{"Offset", WithCrc({0x01, 0x06, 0x0A, 0x02, 0x03, 0xE7}), 2, 999},
        ParameterWrite{"Register3", WithCrc({0x01, 0x06, 0x0A, 0x03, 0xFF, 0xFE}), 3, 0xFFFE},
        ParameterWrite{"Register4", WithCrc({0x01, 0x06, 0x0A, 0x04, 0x12, 0xC0}), 4, 4800},
        ParameterWrite{
            "MaximumRangeToZero", {0x01, 0x06, 0x0A, 0x05, 0x00, 0x00, 0x9A, 0x13}, 5, 0},
        ParameterWrite{"Parameter0LeavesTheWindInRegister0",
                       WithCrc({0x01, 0x06, 0x0A, 0x00, 0x12, 0x34}), 0, 77}),
    [](const ::testing::TestParamInfo<ParameterWrite>& info) {
        return std::string(info.param.name);
    });

using SimWind = SimFixture;

// No --wind is given here, so the speed is free to move. Forty polls collect the readings first,
// and the limits are checked afterwards.
TEST_F(SimWind, WandersSlowlyWithinZeroTo300) {
    start({"--seed", "3"});
    std::vector<int> speeds;
    for (int i = 0; i < 40; ++i) {
        const Bytes reply = line().transact(ToolPoll(2, 3, 0, 1), 7);
        ASSERT_EQ(reply.size(), 7u);
        ASSERT_TRUE(CrcOk(reply));
        speeds.push_back(RegisterValues(reply).at(0));
    }
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        EXPECT_GE(speeds[i], 0);
        EXPECT_LE(speeds[i], 300);
        // The first reading has no predecessor, and i - 1 would wrap around at zero.
        if (i > 0) {
            EXPECT_LE(std::abs(speeds[i] - speeds[i - 1]), 10) << "reading " << i;
        }
    }
    // A speed that never moved would pass the range and step checks above; this is what fails it.
    EXPECT_NE(*std::min_element(speeds.begin(), speeds.end()),
              *std::max_element(speeds.begin(), speeds.end()));
}

using SimFraming = SimFixture;

// The zero after the first poll lies directly before the second frame and must not be taken for
// its address byte. The 14 bytes are two seven-byte replies in the order asked: wind 1, then
// register 1 with 10000.
TEST_F(SimFraming, PollsSentBackToBackWithTheirZeroBytesAreBothAnswered) {
    start({"--wind", "1"});
    line().send(Concat(ToolPoll(2, 3, 0, 1), ToolPoll(2, 3, 1, 1)));
    EXPECT_EQ(line().read(14), Concat(WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}),
                                      WithCrc({0x02, 0x03, 0x02, 0x27, 0x10})));
}

// The noise contains 02 10 and ends in 02 03, both of which look like the start of a request to
// this sensor. A receiver that settled on them would swallow the beginning of the real poll.
TEST_F(SimFraming, NoiseBeforeARequestIsSkipped) {
    start({"--wind", "1"});
    line().send(Concat({0xFF, 0x00, 0x02, 0x10, 0x55, 0x02, 0x03}, ToolPoll(2, 3, 0, 1)));
    EXPECT_EQ(line().read(7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}));
}

// Needs -v, because the test follows the discard through the log.
TEST_F(SimFraming, PartialRequestLeftSilentIsDiscarded) {
    start({"-v", "--wind", "1"});
    const Bytes poll = ToolPoll(2, 3, 0, 1);
    // Six bytes are the request without its CRC.
    line().send(std::span(poll).first(6));
    // Waiting for the log line ensures that the rest is sent after the discard; sent earlier, it
    // would rightly complete the frame.
    ASSERT_TRUE(WaitForLog(sim(), "discarded 02 03 00 00 00 01")) << sim().stderrText();
    line().send(std::span(poll).subspan(6, 2)); // completes the frame only if it was kept
    EXPECT_TRUE(line().read(1, kSilence).empty()) << "a stale partial request was completed";
    // The two stray CRC bytes must not spoil the next whole request either.
    EXPECT_EQ(line().transact(poll, 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}));
}

// Requests the sensor must leave unanswered; the poll after each shows that the request was
// taken off the line whole.
struct Ignored {
    const char* name;
    Bytes request;

    friend void PrintTo(const Ignored& row, std::ostream* os) { *os << row.name; }
};

class SimIgnores : public SimFixture, public ::testing::WithParamInterface<Ignored> {};

// A request left half consumed would show up as a wrong or absent answer to the second poll.
TEST_P(SimIgnores, NoAnswerAndTheNextPollIsServed) {
    start({"--wind", "1"});
    line().send(GetParam().request);
    EXPECT_TRUE(line().read(1, kSilence).empty());
    EXPECT_EQ(line().transact(ToolPoll(2, 3, 0, 1), 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}));
}

// Address 0 gets no answer for a read or a parameter write, unlike the address change tested
// above. The 0xFA read is served for one register only, and the bad CRC differs from the right
// one, 84 39, in its last bit.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimIgnores,
    ::testing::Values(
        Ignored{"PollToAnotherAddress", ToolPoll(3, 3, 0, 1)},
        Ignored{"ReadBroadcastToAddress0", ToolPoll(0, 3, 0, 1)},
        Ignored{"WriteBroadcastToAddress0", WithCrc({0x00, 0x06, 0x0A, 0x01, 0x00, 0x01})},
        Ignored{"AddressReadOfTwoRegisters", WithCrc({0xFA, 0x03, 0x00, 0x00, 0x00, 0x02})},
        Ignored{"WrongCrc", {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x38}}),
    [](const ::testing::TestParamInfo<Ignored>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
