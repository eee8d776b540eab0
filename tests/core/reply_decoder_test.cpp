#include "reply_decoder.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Updates = std::vector<BoxUpdate>;

BoxUpdate Value(int index, std::string text) {
    return {BoxUpdate::Kind::Text, Box::Value, index, std::move(text)};
}
BoxUpdate Black(int index) {
    return {BoxUpdate::Kind::BlackText, Box::Value, index, {}};
}
BoxUpdate SetID(std::string text) {
    return {BoxUpdate::Kind::Text, Box::SetID, 0, std::move(text)};
}
BoxUpdate StationID(std::string text) {
    return {BoxUpdate::Kind::Text, Box::StationID, 0, std::move(text)};
}
BoxUpdate Type(std::string text) {
    return {BoxUpdate::Kind::Text, Box::Type, 0, std::move(text)};
}

// Only colours: what registers at positions 0 to n-1 leave when no slot has a box.
Updates BlackOnly(int n) {
    Updates out;
    for (int k = 0; k < n; ++k) {
        out.push_back(Black(k));
    }
    return out;
}

// A poll reply of two registers: 123 and 0xFFFF, then two CRC bytes (not checked).
const Bytes kTwoRegisters{0x02, 0x03, 0x04, 0x00, 0x7B, 0xFF, 0xFF, 0x12, 0x34};
// Four registers: 100, 1000, 0x1234, 1.
const Bytes kFourRegisters{0x02, 0x03, 0x08, 0x00, 0x64, 0x03, 0xE8,
                           0x12, 0x34, 0x00, 0x01, 0xAB, 0xCD};
// A device-information reply: eleven ASCII characters at bytes 3 to 13.
const Bytes kDeviceInfo{0x02, 0x26, 0x0B, 'Q', 'V', '2', '7',  '1',
                        '6',  'E',  '-',  'V', '1', '4', 0x55, 0xAA};

Bytes Prefix(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

struct ReplyRow {
    const char* name;
    std::int16_t mode;
    Bytes bytes;
    const char* startText;
    const char* separator;
    Updates expected;
};

std::ostream& operator<<(std::ostream& os, const ReplyRow& row) {
    return os << row.name;
}

class DecodeReplyRows : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(DecodeReplyRows, GivesTheBoxUpdatesInOrder) {
    const ReplyRow& row = GetParam();
    EXPECT_EQ(DecodeReply(row.mode, row.bytes, row.startText, row.separator), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeReplyRows,
    ::testing::Values(
        // Mode 1: each register's text (when its slot has a box), then its colour.
        ReplyRow{"PollStart0",
                 1,
                 kTwoRegisters,
                 "0",
                 ".",
                 {Value(0, "123"), Black(0), Value(1, "0.0000"), Black(1)}},
        ReplyRow{"PollStart1LikeStart0",
                 1,
                 kTwoRegisters,
                 "1",
                 ".",
                 {Value(0, "123"), Black(0), Value(1, "0.0000"), Black(1)}},
        // Start 2: offset 2, so registers 0 to 2 fill slots 2 to 4 and register 3 shows nowhere;
        // the colours follow the register's position, not its slot.
        ReplyRow{"PollStart2FourRegisters",
                 1,
                 kFourRegisters,
                 "2",
                 ".",
                 {Value(2, "100"), Black(0), Value(3, "10.00"), Black(1), Value(4, "4660"),
                  Black(2), Black(3)}},
        ReplyRow{"PollStart3",
                 1,
                 kFourRegisters,
                 "3",
                 ".",
                 {Value(4, "100"), Black(0), Black(1), Black(2), Black(3)}},
        ReplyRow{"PollStart4OnlyColours", 1, kFourRegisters, "4", ".", BlackOnly(4)},
        ReplyRow{"PollStart255OnlyColours", 1, kFourRegisters, "255", ".", BlackOnly(4)},
        // The start text is read as a number rounded down; anything else is offset 0.
        ReplyRow{"PollStart2_9",
                 1,
                 kTwoRegisters,
                 "2.9",
                 ".",
                 {Value(2, "123"), Black(0), Value(3, "0.00"), Black(1)}},
        ReplyRow{"PollStart0_9",
                 1,
                 kTwoRegisters,
                 "0.9",
                 ".",
                 {Value(0, "123"), Black(0), Value(1, "0.0000"), Black(1)}},
        ReplyRow{"PollStartAbc",
                 1,
                 kTwoRegisters,
                 "abc",
                 ".",
                 {Value(0, "123"), Black(0), Value(1, "0.0000"), Black(1)}},
        ReplyRow{"PollStartEmpty",
                 1,
                 kTwoRegisters,
                 "",
                 ".",
                 {Value(0, "123"), Black(0), Value(1, "0.0000"), Black(1)}},
        // Start addresses far outside: no slot has a box, the colours still change.
        ReplyRow{"PollStart1e300", 1, kTwoRegisters, "1e300", ".", BlackOnly(2)},
        ReplyRow{"PollStartMinus1e300", 1, kTwoRegisters, "-1e300", ".", BlackOnly(2)},
        ReplyRow{"PollStartBeyondDouble", 1, kTwoRegisters, "1e309", ".", BlackOnly(2)},
        ReplyRow{"PollStartMinusBeyondDouble", 1, kTwoRegisters, "-1e309", ".", BlackOnly(2)},
        ReplyRow{"PollStartMinus5", 1, kTwoRegisters, "-5", ".", BlackOnly(2)},
        ReplyRow{"PollStartMinusHalf", 1, kTwoRegisters, "-0.5", ".", BlackOnly(2)},
        // The byte count bounds the loop: 3 gives one register, 0 and 1 none.
        ReplyRow{"PollByteCount3",
                 1,
                 {0x02, 0x03, 0x03, 0x00, 0x05, 0x00, 0x11, 0x22},
                 "0",
                 ".",
                 {Value(0, "5"), Black(0)}},
        ReplyRow{"PollByteCount0", 1, {0x02, 0x03, 0x00, 0x11, 0x22}, "0", ".", {}},
        ReplyRow{"PollByteCount1", 1, {0x02, 0x03, 0x01, 0x05, 0x11, 0x22}, "0", ".", {}},
        // Two replies in one read: the first by its own byte count, the second nowhere.
        ReplyRow{
            "PollTwoRepliesInOneRead",
            1,
            {0x02, 0x03, 0x02, 0x00, 0x0A, 0x7C, 0x43, 0x02, 0x03, 0x02, 0x00, 0x0B, 0xBD, 0x83},
            "0",
            ".",
            {Value(0, "10"), Black(0)}},
        // A byte count beyond the bytes read: only the complete pairs.
        ReplyRow{"PollByteCountBeyondTheBytesRead",
                 1,
                 {0x02, 0x03, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00},
                 "0",
                 ".",
                 {Value(0, "1"), Black(0), Value(1, "0.0002"), Black(1)}},
        ReplyRow{"PollTooShortForItsByteCount", 1, {0x02, 0x03}, "0", ".", {}},
        ReplyRow{"PollNoBytes", 1, {}, "0", ".", {}},
        // Ten registers: five slots get text, only eight boxes a colour.
        ReplyRow{"PollTenRegisters",
                 1,
                 {0x02, 0x03, 0x14, 0, 1, 0, 2, 0, 3, 0,  4,    0,   5,
                  0,    6,    0,    7, 0, 8, 0, 9, 0, 10, 0x00, 0x00},
                 "0",
                 ".",
                 {Value(0, "1"), Black(0), Value(1, "0.0002"), Black(1), Value(2, "3"), Black(2),
                  Value(3, "0.04"), Black(3), Value(4, "5"), Black(4), Black(5), Black(6),
                  Black(7)}},
        // The user locale's decimal separator.
        ReplyRow{"PollDecimalComma",
                 1,
                 {0x02, 0x03, 0x08, 0x27, 0x10, 0x27, 0x10, 0x03, 0xE8, 0x03, 0xE8, 0x00, 0x00},
                 "0",
                 ",",
                 {Value(0, "10000"), Black(0), Value(1, "1,0000"), Black(1), Value(2, "1000"),
                  Black(2), Value(3, "10,00"), Black(3)}},
        // Mode 5: byte 3, into the present-address box and then the station box.
        ReplyRow{"AddressChangeByte3",
                 5,
                 {0x00, 0x10, 0x10, 0x07, 0x00, 0x01},
                 "0",
                 ".",
                 {SetID("7"), StationID("7")}},
        ReplyRow{"AddressChangeByte3Is255",
                 5,
                 {0x00, 0x10, 0x10, 0xFF},
                 "0",
                 ".",
                 {SetID("255"), StationID("255")}},
        ReplyRow{"AddressChangeThreeBytes", 5, {0x00, 0x10, 0x10}, "0", ".", {}},
        // Mode 6: byte 0, the device that replied.
        ReplyRow{"AddressOrParameterByte0",
                 6,
                 {0x0C, 0x06, 0x0A, 0x01, 0x07, 0xD0},
                 "0",
                 ".",
                 {SetID("12"), StationID("12")}},
        ReplyRow{
            "AddressOrParameterByte0IsZero", 6, {0x00}, "0", ".", {SetID("0"), StationID("0")}},
        ReplyRow{"AddressOrParameterNoBytes", 6, {}, "0", ".", {}},
        // Mode 7: all eleven characters of bytes 3 to 13, or none.
        ReplyRow{"DeviceInfoSixteenBytes", 7, kDeviceInfo, "0", ".", {Type("QV2716E-V14")}},
        ReplyRow{
            "DeviceInfoFourteenBytes", 7, Prefix(kDeviceInfo, 14), "0", ".", {Type("QV2716E-V14")}},
        ReplyRow{"DeviceInfoThirteenBytes", 7, Prefix(kDeviceInfo, 13), "0", ".", {}},
        // Modes that decode nothing, even for a well-formed poll reply.
        ReplyRow{"Mode0", 0, kTwoRegisters, "0", ".", {}},
        ReplyRow{"Mode2", 2, kTwoRegisters, "0", ".", {}},
        ReplyRow{"Mode3", 3, kTwoRegisters, "0", ".", {}},
        ReplyRow{"Mode4", 4, kTwoRegisters, "0", ".", {}},
        ReplyRow{"Mode8", 8, kTwoRegisters, "0", ".", {}},
        ReplyRow{"ModeMinus1", -1, kTwoRegisters, "0", ".", {}}),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return std::string(info.param.name); });

// One register value as each of the five slots shows it.
struct SlotRow {
    const char* name;
    std::uint16_t value;
    std::array<const char*, 5> texts; // slots 0 to 4
};

std::ostream& operator<<(std::ostream& os, const SlotRow& row) {
    return os << row.name;
}

class SlotRules : public ::testing::TestWithParam<SlotRow> {};

TEST_P(SlotRules, EachSlotReadsTheValueItsOwnWay) {
    const SlotRow& row = GetParam();
    Bytes reply{0x02, 0x03, 10};
    Updates expected;
    for (int slot = 0; slot < 5; ++slot) {
        reply.push_back(static_cast<std::uint8_t>(row.value >> 8));
        reply.push_back(static_cast<std::uint8_t>(row.value & 0xFF));
        expected.push_back(Value(slot, row.texts[static_cast<std::size_t>(slot)]));
        expected.push_back(Black(slot));
    }
    reply.insert(reply.end(), {0x00, 0x00});
    EXPECT_EQ(DecodeReply(1, reply, "0", "."), expected);
}

// Slots 0 and 4 unsigned, 1 to 3 signed; 0xFFFF counts as 0 before any slot rule.
INSTANTIATE_TEST_SUITE_P(
    Values, SlotRules,
    ::testing::Values(
        SlotRow{"Zero", 0x0000, {"0", "0.0000", "0", "0.00", "0"}},
        SlotRow{"Five", 0x0005, {"5", "0.0005", "5", "0.05", "5"}},
        SlotRow{"Thousand", 1000, {"1000", "0.1000", "1000", "10.00", "1000"}},
        SlotRow{"TenThousand", 10000, {"10000", "1.0000", "10000", "100.00", "10000"}},
        SlotRow{"Max7FFF", 0x7FFF, {"32767", "3.2767", "32767", "327.67", "32767"}},
        SlotRow{"Min8000", 0x8000, {"32768", "-3.2768", "-32768", "-327.68", "32768"}},
        SlotRow{"MinusTen", 0xFFF6, {"65526", "-0.0010", "-10", "-0.10", "65526"}},
        SlotRow{"FFFE", 0xFFFE, {"65534", "-0.0002", "-2", "-0.02", "65534"}},
        SlotRow{"FFFFCountsAsZero", 0xFFFF, {"0", "0.0000", "0", "0.00", "0"}}),
    [](const ::testing::TestParamInfo<SlotRow>& info) { return std::string(info.param.name); });

TEST(DecodeReply, DeviceInfoKeepsElevenCharactersForAnyBytes) {
    // Control codes and codes from 128 on still give one character each.
    Bytes reply{0x02, 0x26, 0x0B, 0x00, 0x01, 0x1F, 0x7F, 0x80,
                0xFF, 'A',  'B',  'C',  'D',  'E',  0x00, 0x00};
    const Updates updates = DecodeReply(7, reply, "0", ".");
    ASSERT_EQ(updates.size(), 1U);
    ASSERT_EQ(updates[0].box, Box::Type);
    const std::string& text = updates[0].text;
    std::size_t characters = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) { // not a UTF-8 continuation byte
            ++characters;
        }
    }
    EXPECT_EQ(characters, 11U) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "ABCDE");
}

struct OffsetRow {
    const char* name;
    const char* text;
    std::int64_t offset;
};

std::ostream& operator<<(std::ostream& os, const OffsetRow& row) {
    return os << row.name;
}

class StartOffsets : public ::testing::TestWithParam<OffsetRow> {};

TEST_P(StartOffsets, TwiceTheStartLessOne) {
    EXPECT_EQ(StartOffset(GetParam().text), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartOffsets,
    ::testing::Values(OffsetRow{"Start0", "0", 0}, OffsetRow{"Start1", "1", 0},
                      OffsetRow{"Start2", "2", 2}, OffsetRow{"Start3", "3", 4},
                      OffsetRow{"Start4", "4", 6}, OffsetRow{"Start2_9", "2.9", 2},
                      OffsetRow{"Start0_5", "0.5", 0}, OffsetRow{"StartMinusHalf", "-0.5", -4},
                      OffsetRow{"StartMinus5", "-5", -12}, OffsetRow{"Blanks", " 3 ", 4},
                      OffsetRow{"NotANumber", "abc", 0}, OffsetRow{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<OffsetRow>& info) { return std::string(info.param.name); });

TEST(StartOffset, HugeStartsLieBeyondEverySlot) {
    EXPECT_GT(StartOffset("1e300"), 4);
    EXPECT_GT(StartOffset("1e309"), 4);
    EXPECT_LT(StartOffset("-1e300"), 0);
    EXPECT_LT(StartOffset("-1e309"), 0);
}

} // namespace
} // namespace qv
