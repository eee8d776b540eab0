// The checks a bus scan makes of the replies to its probes: only a reply that passes every one
// counts as a sensor, and a device-information reply gives its text only when it passes its own.

#include "crc16.h"
#include "probe_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {

// Stands in qv itself and not in the unnamed namespace, because GoogleTest finds it by
// argument-dependent lookup in the namespace of ProbeFault.
void PrintTo(ProbeFault f, std::ostream* os) {
    // Indexed by the numeric value of the fault, so the names must keep the order of the
    // enumerators, and a new enumerator needs its name at the same position.
    constexpr const char* kNames[] = {"None", "Length", "Crc", "Address", "Function", "ByteCount"};
    *os << kNames[static_cast<int>(f)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Takes the bytes by value, so AppendCrc extends a copy and the frame can be built inside a table
// row. Five bytes such as 02 03 02 00 7B come back as seven.
Bytes WithCrc(Bytes b) {
    AppendCrc(b);
    return b;
}

struct PollRow {
    const char* name;
    Bytes reply;
    std::uint8_t address;
    // Number of registers asked for. It sets the accepted length: three header bytes, two per
    // register and two of CRC, so 7 bytes for one register and 9 for two.
    std::uint8_t count;
    ProbeFault fault;
};

void PrintTo(const PollRow& r, std::ostream* os) {
    *os << r.name;
}

class PollReplyCheck : public ::testing::TestWithParam<PollRow> {};

// Holds IsGoodPollReply to CheckPollReply: the first may say yes only where the second finds no
// fault.
TEST_P(PollReplyCheck, NamesTheFirstFault) {
    const PollRow& row = GetParam();
    EXPECT_EQ(CheckPollReply(row.reply, row.address, row.count), row.fault);
    EXPECT_EQ(IsGoodPollReply(row.reply, row.address, row.count), row.fault == ProbeFault::None);
}

// Flips one bit of the last CRC byte and leaves the body alone, so the carried and computed CRC
// must differ. The input must not be empty.
Bytes BadCrc(Bytes b) {
    b.back() ^= 0x01;
    return b;
}

// Appends behind the finished CRC, which makes the reply one byte too long for its register count.
Bytes Plus(Bytes b, std::uint8_t extra) {
    b.push_back(extra);
    return b;
}

// The rows fix the order of the checks. An exception reply has a good CRC but only five bytes, so
// its fault is Length. The noise row has the right length, yet a wrong address and function as
// well, and must be reported as Crc. The later rows carry a valid CRC and break one field each.
INSTANTIATE_TEST_SUITE_P(
    Rows, PollReplyCheck,
    ::testing::Values(
        PollRow{"Good", WithCrc({0x02, 0x03, 0x02, 0x00, 0x7B}), 2, 1, ProbeFault::None},
        PollRow{"GoodAtHighAddress", WithCrc({0xF7, 0x03, 0x02, 0xFF, 0xFF}), 247, 1,
                ProbeFault::None},
        PollRow{"GoodTwoRegisters", WithCrc({0x07, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), 7, 2,
                ProbeFault::None},
        PollRow{"Empty", {}, 2, 1, ProbeFault::Length},
        PollRow{"OneByte", {0x02}, 2, 1, ProbeFault::Length},
        PollRow{"ExceptionReply", WithCrc({0x02, 0x83, 0x02}), 2, 1, ProbeFault::Length},
        PollRow{"TrailingByte", Plus(WithCrc({0x02, 0x03, 0x02, 0x00, 0x7B}), 0x00), 2, 1,
                ProbeFault::Length},
        PollRow{"GarbageBefore", Plus(WithCrc({0x03, 0x02, 0x00, 0x7B, 0x11}), 0x02), 2, 1,
                ProbeFault::Length},
        PollRow{
            "AsLongButNoise", {0x5A, 0x13, 0xC4, 0x00, 0x9E, 0x21, 0x77}, 2, 1, ProbeFault::Crc},
        PollRow{"WrongCrc", BadCrc(WithCrc({0x02, 0x03, 0x02, 0x00, 0x7B})), 2, 1, ProbeFault::Crc},
        PollRow{"OtherAddress", WithCrc({0x03, 0x03, 0x02, 0x00, 0x7B}), 2, 1, ProbeFault::Address},
        PollRow{"BroadcastAddress", WithCrc({0x00, 0x03, 0x02, 0x00, 0x7B}), 2, 1,
                ProbeFault::Address},
        PollRow{"Function4", WithCrc({0x02, 0x04, 0x02, 0x00, 0x7B}), 2, 1, ProbeFault::Function},
        PollRow{"ByteCount3", WithCrc({0x02, 0x03, 0x03, 0x00, 0x7B}), 2, 1, ProbeFault::ByteCount},
        PollRow{"ByteCount0", WithCrc({0x02, 0x03, 0x00, 0x00, 0x7B}), 2, 1,
                ProbeFault::ByteCount}),
    [](const auto& info) { return std::string(info.param.name); });

// The value comes from the fourth and fifth bytes: 01 02 gives 0x0102, or 258. A reply too short
// to hold them gives 0, which is also a possible register value, so the result alone does not tell
// the two apart.
TEST(FirstRegister, IsHighByteThenLowByte) {
    EXPECT_EQ(FirstRegister(WithCrc({0x02, 0x03, 0x02, 0x01, 0x02})), 0x0102);
    EXPECT_EQ(FirstRegister(WithCrc({0x02, 0x03, 0x02, 0xFF, 0xFE})), 0xFFFE);
    EXPECT_EQ(FirstRegister(Bytes{0x02, 0x03}), 0);
}

// Writes the real text size into the count byte, so a text of the wrong length still makes a
// consistent frame with a valid CRC. Eleven characters make 16 bytes in all. The size must fit in
// one byte.
Bytes InfoReply(std::uint8_t address, const std::string& text) {
    Bytes b{address, 0x26, static_cast<std::uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return WithCrc(b);
}

struct InfoRow {
    const char* name;
    Bytes reply;
    std::uint8_t address;
    ProbeFault fault;
    // Empty in every row that has a fault.
    std::optional<std::string> text;
};

void PrintTo(const InfoRow& r, std::ostream* os) {
    *os << r.name;
}

class DeviceInfoCheck : public ::testing::TestWithParam<InfoRow> {};

TEST_P(DeviceInfoCheck, GivesTextOnlyForAGoodReply) {
    const InfoRow& row = GetParam();
    EXPECT_EQ(CheckDeviceInfoReply(row.reply, row.address), row.fault);
    EXPECT_EQ(DeviceInfoText(row.reply, row.address), row.text);
}

Bytes WithControl() {
    // The length 11 counts seven characters, the control code and three more. The hex escape ends
    // at the V, which is not a hex digit; a digit or a letter from A to F there would be read as
    // part of it.
    return InfoReply(3, std::string("QV2716E\x01V10", 11));
}

// The text must have exactly eleven characters: ten or twelve are a Length fault although count
// byte and CRC agree with them. The last row has the right length, CRC and address, so only the
// function byte can give it away.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceInfoCheck,
    ::testing::Values(
        InfoRow{"Good", InfoReply(2, "QV2716E-V10"), 2, ProbeFault::None, "QV2716E-V10"},
        // A control code keeps its place as the window shows it (a control picture).
        InfoRow{"ControlCode", WithControl(), 3, ProbeFault::None, "QV2716E\u2401V10"},
        InfoRow{"TooShort", InfoReply(2, "QV2716E-V1"), 2, ProbeFault::Length, std::nullopt},
        InfoRow{"TooLong", InfoReply(2, "QV2716E-V100"), 2, ProbeFault::Length, std::nullopt},
        InfoRow{"WrongCrc", BadCrc(InfoReply(2, "QV2716E-V10")), 2, ProbeFault::Crc, std::nullopt},
        InfoRow{"OtherAddress", InfoReply(7, "QV2716E-V10"), 2, ProbeFault::Address, std::nullopt},
        InfoRow{"PollReplyShape",
                WithCrc({0x02, 0x03, 0x0B, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'}),
                2, ProbeFault::Function, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WireRow {
    std::size_t bytes;
    int baud;
    std::chrono::microseconds time;
};

// Rounding goes up, not to the nearest: 8333.3 becomes 8334. An exact 50000 gains nothing, and a
// baud rate of zero or below gives zero time instead of a division.
TEST(WireTime, TenBitsACharacterRoundedUp) {
    for (const WireRow& row : {
             WireRow{16, 9600, 16667us}, // 160 bits / 9600 = 16.6667 ms
             WireRow{16, 2400, 66667us}, // 160 bits / 2400
             WireRow{16, 19200, 8334us}, // 160 bits / 19200 = 8.3333 ms
             WireRow{24, 4800, 50000us}, // exact
             WireRow{0, 9600, 0us},
             WireRow{7, 0, 0us},
             WireRow{7, -9600, 0us},
         }) {
        EXPECT_EQ(WireTime(row.bytes, row.baud), row.time) << row.bytes << " at " << row.baud;
    }
    // Ten bits at 10 baud take one second. As a static_assert it also keeps WireTime usable in
    // constant expressions, and a break stops the build.
    static_assert(WireTime(1, 10) == 1s);
}

} // namespace
} // namespace qv
