// The inputs that fuzzing the core found hardest, replayed through the same property checks as
// the libFuzzer targets (tests/fuzz), so that they stay covered by every ordinary test run. Each
// row also names the path it takes, so that a row cannot pass by taking an easier one.

#include "decoder/decoder_check.h"
#include "frames/frames_check.h"
#include "number/number_check.h"

#include "core_test_util.h"
#include "crc16.h"
#include "reply_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Problems = std::vector<std::string>;

// The texts live in buffers of exactly their own size, as in the fuzz targets, so that a read
// past a text's end is an AddressSanitizer error here too.
std::vector<char> Exact(std::string_view text) {
    return {text.begin(), text.end()};
}

template <typename Row> std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// Number input

struct NumberRow {
    const char* name;
    std::string text;
    NumberStatus asDouble;
    NumberStatus asFloat;
};

std::ostream& operator<<(std::ostream& os, const NumberRow& row) {
    return os << row.name;
}

class FuzzNumberRows : public ::testing::TestWithParam<NumberRow> {};

TEST_P(FuzzNumberRows, KeepTheNumberProperties) {
    const NumberRow& row = GetParam();
    const std::vector<char> text = Exact(row.text);
    const std::string_view view(text.data(), text.size());
    EXPECT_EQ(ParseNumber(view).status, row.asDouble);
    EXPECT_EQ(ParseFloat32(view).status, row.asFloat);
    EXPECT_EQ(fuzz::number::CheckText(view), Problems{});
}

constexpr NumberStatus kOk = NumberStatus::Ok;
constexpr NumberStatus kNaN = NumberStatus::NotANumber;
constexpr NumberStatus kOut = NumberStatus::OutOfRange;

INSTANTIATE_TEST_SUITE_P(
    Texts, FuzzNumberRows,
    ::testing::Values(
        // Exponents beyond a long long: the scan saturates instead of overflowing.
        NumberRow{"ExponentBeyondLongLong", "1e" + std::string(30, '9'), kOut, kOut},
        NumberRow{"NegativeExponentBeyondLongLong", "1e-" + std::string(30, '9'), kOk, kOk},
        NumberRow{"ExponentOfFourThousandDigits", "1e" + std::string(4000, '9'), kOut, kOut},
        NumberRow{"ZerosBeforeDigitThenLargeExponent", "0." + std::string(4000, '0') + "1e4100",
                  kOk, kOut},
        NumberRow{"ManyDigitsThenTinyExponent", "1" + std::string(400, '0') + "e-400", kOk, kOk},
        NumberRow{"TinyMantissaHugeExponent", "0.000001e" + std::string(25, '9'), kOut, kOut},
        // The edges of the double and float ranges, where overflow meets rounding.
        NumberRow{"DoubleMax", "1.7976931348623157e308", kOk, kOut},
        NumberRow{"JustBeyondDoubleMax", "1.7976931348623159e308", kOut, kOut},
        NumberRow{"SmallestSubnormal", "4.9406564584124654e-324", kOk, kOk},
        NumberRow{"BelowHalfTheSmallestSubnormal", "2e-324", kOk, kOk},
        NumberRow{"FloatTieAboveMax", "340282356779733661637539395458142568448", kOk, kOut},
        NumberRow{"FloatJustBelowTie", "3.4028235677973366e38", kOk, kOk},
        NumberRow{"FloatSubnormal", "1.4e-45", kOk, kOk},
        NumberRow{"NegativeUnderflow", "-1e-400", kOk, kOk},
        // Halves where a double has no fraction bits left.
        NumberRow{"HalfAt2Pow52", "4503599627370495.5", kOk, kOk},
        NumberRow{"Int64MinAndAHalf", "-9223372036854775808.5", kOk, kOk},
        NumberRow{"Int64MaxRoundsTo2Pow63", "9223372036854775807", kOk, kOk},
        NumberRow{"NineThatRoundsUp", "8.9999999999999999", kOk, kOk},
        // A tiny negative value rounds down to -1: the check must not take value + 1 as 1.
        NumberRow{"TinyNegative", "-3.1767881418233073e-277", kOk, kOk},
        NumberRow{"MinusZero", "-0", kOk, kOk},
        NumberRow{"BlanksSignPointExponent", " \t+.5e-3\t ", kOk, kOk},
        NumberRow{"ExponentSignOnly", "1e+", kNaN, kNaN},
        NumberRow{"InteriorNul", std::string("1\0", 2), kNaN, kNaN},
        NumberRow{"NulOnly", std::string(1, '\0'), kNaN, kNaN},
        NumberRow{"Infinity", "inf", kNaN, kNaN}, NumberRow{"Hexadecimal", "0x1p3", kNaN, kNaN}),
    RowName<NumberRow>);

struct DoubleRow {
    const char* name;
    double value;
};

std::ostream& operator<<(std::ostream& os, const DoubleRow& row) {
    return os << row.name;
}

class FuzzToIntegerRows : public ::testing::TestWithParam<DoubleRow> {};

TEST_P(FuzzToIntegerRows, KeepTheRoundingProperties) {
    EXPECT_EQ(fuzz::number::CheckToInteger(GetParam().value), Problems{});
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, FuzzToIntegerRows,
    ::testing::Values(DoubleRow{"NaN", std::numeric_limits<double>::quiet_NaN()},
                      DoubleRow{"Infinity", std::numeric_limits<double>::infinity()},
                      DoubleRow{"MinusInfinity", -std::numeric_limits<double>::infinity()},
                      DoubleRow{"SmallestSubnormal", std::numeric_limits<double>::denorm_min()},
                      DoubleRow{"MinusSmallestSubnormal",
                                -std::numeric_limits<double>::denorm_min()},
                      DoubleRow{"TwoPow63", 0x1p63}, DoubleRow{"MinusTwoPow63", -0x1p63},
                      DoubleRow{"BelowMinusTwoPow63", std::nextafter(-0x1p63, -1e300)},
                      DoubleRow{"BelowTwoPow63", std::nextafter(0x1p63, 0.0)},
                      DoubleRow{"MinusHalf", -0.5}, DoubleRow{"MinusTwoAndAHalf", -2.5},
                      DoubleRow{"FortyNineAndAHalf", 49.5}, DoubleRow{"ByteAndAHalf", 255.5},
                      DoubleRow{"PeriodTopAndAHalf", 60000.5},
                      DoubleRow{"RegisterAndAHalf", 65535.5},
                      DoubleRow{"JustBelowNine", std::nextafter(9.0, 0.0)},
                      DoubleRow{"JustBelowMinusThree", std::nextafter(-3.0, -4.0)}),
    RowName<DoubleRow>);

// ---------------------------------------------------------------------------------------------
// Reply decoding

struct DecoderRow {
    const char* name;
    std::int16_t mode;
    Bytes reply;
    const char* startText;
    std::string separator;
    std::size_t updates; // how many box updates the decoding makes
};

std::ostream& operator<<(std::ostream& os, const DecoderRow& row) {
    return os << row.name;
}

class FuzzDecoderRows : public ::testing::TestWithParam<DecoderRow> {};

TEST_P(FuzzDecoderRows, KeepTheDecodingProperties) {
    const DecoderRow& row = GetParam();
    const fuzz::decoder::DecoderCase c =
        fuzz::decoder::MakeCase(row.mode, row.reply, row.startText, row.separator);
    EXPECT_EQ(DecodeReply(c.mode, c.reply, fuzz::decoder::View(c.startText),
                          fuzz::decoder::View(c.separator))
                  .size(),
              row.updates);
    EXPECT_EQ(fuzz::decoder::Check(c), Problems{});
}

// Eight registers 1 to 8 after address, function and byte count 16, then two check bytes.
const Bytes kEightRegisters{0x02, 0x03, 0x10, 0, 1, 0, 2, 0, 3,    0,   4,
                            0,    5,    0,    6, 0, 7, 0, 8, 0x55, 0xAA};
// Twelve registers (byte count 24): positions from 8 on have no colour of their own.
const Bytes kTwelveRegisters = [] {
    Bytes b{0x02, 0x03, 24};
    for (std::uint8_t k = 0; k < 12; ++k) {
        b.push_back(0x80);
        b.push_back(k);
    }
    b.push_back(0x55);
    b.push_back(0xAA);
    return b;
}();
const Bytes kSignedRegisters{0x02, 0x03, 0x08, 0x7F, 0xFF, 0x80, 0x00,
                             0xFF, 0xFE, 0xFF, 0xFF, 0x12, 0x34};
const Bytes kInfoControlAndHigh{0x02, 0x26, 0x0B, 0x00, 0x09, 0x1F, 0x7F, 0x80,
                                0xA0, 0xFF, 0x41, 0x20, 0x7E, 0xC3, 0x55, 0xAA};

INSTANTIATE_TEST_SUITE_P(
    Replies, FuzzDecoderRows,
    ::testing::Values(
        // Start texts at the edges of the offset: beyond a double, beyond 2^40, just below 0.
        DecoderRow{"StartBeyondDouble", 1, kEightRegisters, "1e309", ".", 8},
        DecoderRow{"StartBelowMinusDouble", 1, kEightRegisters, "-1e309", ".", 8},
        DecoderRow{"StartAt2Pow40", 1, kEightRegisters, "1099511627776", ".", 8},
        DecoderRow{"StartMinus2Pow40", 1, kEightRegisters, "-1099511627776", ".", 8},
        DecoderRow{"StartMinusHalfPutsRegisterFourInSlotZero", 1, kEightRegisters, "-0.5", ".",
                   8 + 4},
        DecoderRow{"StartJustBelowTwo", 1, kEightRegisters, "1.9999999999999999", ".", 8 + 3},
        DecoderRow{"StartNotANumber", 1, kEightRegisters, "1e", ".", 8 + 5},
        // Byte counts that the reply does not hold, and replies too short for any.
        DecoderRow{"ByteCount255InFiveBytes", 1, {0x02, 0x03, 0xFF, 0x00, 0x01}, "0", ".", 2},
        DecoderRow{"ByteCount255InSixBytes", 1, {0x02, 0x03, 0xFF, 0x00, 0x01, 0x02}, "0", ".", 2},
        DecoderRow{"ByteCountOne", 1, {0x02, 0x03, 0x01, 0x00, 0x01, 0x02, 0x03}, "0", ".", 0},
        DecoderRow{"ThreeBytes", 1, {0x02, 0x03, 0x02}, "0", ".", 0},
        DecoderRow{"TwoBytes", 1, {0x02, 0x03}, "0", ".", 0},
        DecoderRow{"TwelveRegisters", 1, kTwelveRegisters, "0", ".", 5 + 8},
        // Separators that a split by search would get wrong: empty, with digits, with a sign.
        DecoderRow{"EmptySeparator", 1, kSignedRegisters, "1", "", 4 + 4},
        DecoderRow{"SeparatorOfDigitAndSign", 1, kSignedRegisters, "1", "5-", 4 + 4},
        DecoderRow{"ArabicSeparator", 1, kSignedRegisters, "2", "\u066B", 3 + 4},
        // Modes that decode nothing, and the other modes at their shortest replies.
        DecoderRow{"ModeMinus32768", -32768, kEightRegisters, "0", ".", 0},
        DecoderRow{"Mode32767", 32767, kEightRegisters, "0", ".", 0},
        DecoderRow{"Mode8", 8, kEightRegisters, "0", ".", 0},
        DecoderRow{"Mode0Empty", 0, {}, "0", ".", 0},
        DecoderRow{"Mode5ThreeBytes", 5, {0x00, 0x10, 0x10}, "0", ".", 0},
        DecoderRow{"Mode5FourBytes", 5, {0x00, 0x10, 0x10, 0xFF}, "0", ".", 2},
        DecoderRow{"Mode6OneByte", 6, {0x00}, "x", ",", 2},
        DecoderRow{"Mode6Empty", 6, {}, "0", ".", 0},
        DecoderRow{"Mode7ThirteenBytes", 7,
                   Bytes(kInfoControlAndHigh.begin(), kInfoControlAndHigh.begin() + 13), "0", ".",
                   0},
        DecoderRow{"Mode7ControlAndHighBytes", 7, kInfoControlAndHigh, "0", ".", 1}),
    RowName<DecoderRow>);

// Raw fuzz inputs, through the same reading of their bytes as the fuzz target.
TEST(FuzzDecoderInput, ReadsEveryFieldOfTheLayout) {
    // Mode from two bytes (0xF0 escape), a raw two-byte separator, a start text of 3 bytes.
    const Bytes input{0xF0, 0x80, 0x00, 0x0B, '_', '-', 0x03, ' ', '3', ' ', 0x02, 0x03, 0x00};
    const fuzz::decoder::DecoderCase c = fuzz::decoder::CaseFromInput(input);
    EXPECT_EQ(c.mode, -32768);
    EXPECT_EQ(fuzz::decoder::View(c.separator), "_-");
    EXPECT_EQ(fuzz::decoder::View(c.startText), " 3 ");
    EXPECT_EQ(c.reply, (Bytes{0x02, 0x03, 0x00}));
    EXPECT_EQ(fuzz::decoder::Check(c), Problems{});
}

// A request in the start text's bytes has its reply judged as well; the judgement names what it
// took, so that a row cannot pass by being no request at all.
struct JudgedRow {
    const char* name;
    Bytes request;
    Bytes reply;
    ReplyVerdict verdict;
};

Bytes Crc(Bytes b) {
    AppendCrc(b);
    return b;
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FuzzDecoderJudgement : public ::testing::TestWithParam<JudgedRow> {};

TEST_P(FuzzDecoderJudgement, KeepsEveryPropertyOfTheVerdict) {
    const JudgedRow& row = GetParam();
    Bytes input{0x01, 0x00, static_cast<std::uint8_t>(row.request.size())};
    input = Joined(input, row.request);
    input = Joined(input, row.reply);
    const fuzz::decoder::DecoderCase c = fuzz::decoder::CaseFromInput(input);
    const std::optional<ExpectedReply> want = ExpectedReplyTo(row.request);
    ASSERT_TRUE(want);
    EXPECT_EQ(JudgeReply(c.reply, *want).verdict, row.verdict);
    EXPECT_EQ(fuzz::decoder::Check(c), Problems{});
}

const Bytes kJudgedPoll = Crc({2, 3, 0, 0, 0, 1});
const Bytes kJudgedReply = Crc({2, 3, 2, 0, 123});

INSTANTIATE_TEST_SUITE_P(
    Seeds, FuzzDecoderJudgement,
    ::testing::Values(JudgedRow{"Good", kJudgedPoll, kJudgedReply, ReplyVerdict::Answered},
                      JudgedRow{"Exception", kJudgedPoll, Crc({2, 0x83, 4}),
                                ReplyVerdict::Exception},
                      JudgedRow{"NoiseBefore", kJudgedPoll, Joined({0xFF, 0x00}, kJudgedReply),
                                ReplyVerdict::BytesBefore},
                      JudgedRow{"Twice", kJudgedPoll, Joined(kJudgedReply, kJudgedReply),
                                ReplyVerdict::BytesAfter},
                      JudgedRow{"CutShort", kJudgedPoll, Bytes{2, 3, 2}, ReplyVerdict::TooShort},
                      JudgedRow{"Nothing", kJudgedPoll, Bytes{}, ReplyVerdict::Timeout}),
    RowName<JudgedRow>);

TEST(FuzzDecoderInput, CutsFieldsShortWhenTheInputEnds) {
    // A start text announced as 200 bytes of which 2 arrived; no reply at all.
    const Bytes input{0x01, 0x00, 200, '1', '2'};
    const fuzz::decoder::DecoderCase c = fuzz::decoder::CaseFromInput(input);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(fuzz::decoder::View(c.startText), "12");
    EXPECT_TRUE(c.reply.empty());
    EXPECT_EQ(fuzz::decoder::Check(c), Problems{});
}

// ---------------------------------------------------------------------------------------------
// Input checks and request frames

struct FramesRow {
    const char* name;
    int index;
    std::array<std::string_view, 6> texts; // station/new address, function, start, length/value,
                                           // period, present address
    const char* pollRefusal;               // the box the poll refuses, "" when accepted
    const char* parameterRefusal;          // the box the parameter write refuses, "" when accepted
};

std::ostream& operator<<(std::ostream& os, const FramesRow& row) {
    return os << row.name;
}

std::string RefusedField(const auto& checked) {
    const auto* refusal = std::get_if<Refusal>(&checked);
    return refusal ? refusal->field() : "";
}

class FuzzFramesRows : public ::testing::TestWithParam<FramesRow> {};

TEST_P(FuzzFramesRows, KeepTheCheckAndFrameProperties) {
    const FramesRow& row = GetParam();
    const fuzz::frames::FramesCase c = fuzz::frames::MakeCase(row.index, row.texts);
    const auto text = [&](std::size_t i) { return fuzz::frames::View(c.texts[i]); };
    EXPECT_EQ(RefusedField(CheckPollInput({text(0), text(1), text(2), text(3)})), row.pollRefusal);
    EXPECT_EQ(RefusedField(CheckParameterWrite(row.index, text(3), text(5))), row.parameterRefusal);
    EXPECT_EQ(fuzz::frames::Check(c), Problems{});
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, FuzzFramesRows,
    ::testing::Values(
        FramesRow{"StartUpValues", 1, {"2", "3", "0", "1", "1000", "1"}, "", ""},
        // Byte fields where rounding meets 0 and 255.
        FramesRow{"FunctionHalfBeyondByte", 0, {"0", "255.5", "0", "1", "50", "0"}, "txtFunID", ""},
        FramesRow{"FunctionHalfInsideByte", 0, {"0", "254.5", "0", "1", "50", "0"}, "", ""},
        FramesRow{"FunctionMinusHalfRoundsToZero", 0, {"0", "-0.5", "0", "1", "50", "0"}, "", ""},
        FramesRow{"StationMinusHalfRoundsDownToMinusOne",
                  0,
                  {"-0.5", "3", "0", "1", "50", "0"},
                  "txtStationID",
                  ""},
        FramesRow{
            "StationJustBelow256", 0, {"255.9999999", "3", "255.5", "8.9", "50", "0"}, "", ""},
        FramesRow{
            "NewAddressUnderflowsToMinusZero", 0, {"-1e-400", "3", "0", "1", "50", "0"}, "", ""},
        FramesRow{"LengthTextBelowNineThatRoundsToNine",
                  0,
                  {"2", "3", "0", "8.9999999999999999", "50", "0"},
                  "txtDataLength",
                  ""},
        FramesRow{"PeriodBelowFiftyThatRoundsToFifty",
                  0,
                  {"2", "3", "0", "1", "49.99999999999999999", "0"},
                  "",
                  ""},
        FramesRow{"PeriodHalfAtTop", 0, {"2", "3", "0", "1", "60000.5", "0"}, "", ""},
        // Parameter values held as a float: bounds and halves decided in float arithmetic.
        FramesRow{"ScalingTextJustBelowBound",
                  1,
                  {"2", "3", "0", "0.19999999", "50", "1"},
                  "txtDataLength",
                  "txtValue(1)"},
        FramesRow{
            "ScalingTextAboveBoundRoundsToSix", 1, {"2", "3", "0", "6.0000001", "50", "1"}, "", ""},
        FramesRow{"ScalingProductNearAHalf",
                  1,
                  {"2", "3", "0", "0.20005", "50", "1"},
                  "txtDataLength",
                  ""},
        FramesRow{
            "OffsetHalfToEvenUp", 2, {"2", "3", "0", "501.5", "50", "1"}, "txtDataLength", ""},
        FramesRow{"RegisterHalfBeyond",
                  5,
                  {"2", "3", "0", "65535.5", "50", "1"},
                  "txtDataLength",
                  "txtValue(5)"},
        FramesRow{"RegisterTextBelowHalfThatFloatRoundsToHalf",
                  0,
                  {"2", "3", "0", "65535.4999", "50", "1"},
                  "txtDataLength",
                  "txtValue(0)"},
        FramesRow{"ValueBeyondFloat",
                  0,
                  {"2", "3", "0", "1e39", "50", "1"},
                  "txtDataLength",
                  "txtValue(0)"},
        FramesRow{"NegativeValueBeyondFloat",
                  5,
                  {"2", "3", "0", "-1e39", "50", "1"},
                  "txtDataLength",
                  "txtValue(5)"},
        FramesRow{
            "NegativeValueSentAsZero", 4, {"2", "3", "0", "-3", "50", "1"}, "txtDataLength", ""},
        FramesRow{"ValueAcceptedAddressNotANumber",
                  3,
                  {"2", "3", "0", "5", "50", "x"},
                  "",
                  "txtSetID(0)"},
        FramesRow{"ValueAcceptedAddressBeyondByte",
                  3,
                  {"2", "3", "0", "5", "50", "256"},
                  "",
                  "txtSetID(0)"},
        FramesRow{"EmptyBoxes", 2, {"", "", "", "", "", ""}, "txtStationID", "txtValue(2)"}),
    RowName<FramesRow>);

TEST(FuzzFramesInput, SplitsAtLineFeedsAndKeepsTheRestInTheLastBox) {
    const std::string_view raw = "\x07"
                                 "2\n3\n0\n1\n1000\n1\n2";
    const Bytes input(raw.begin(), raw.end());
    const fuzz::frames::FramesCase c = fuzz::frames::CaseFromInput(input);
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(fuzz::frames::View(c.texts[0]), "2");
    EXPECT_EQ(fuzz::frames::View(c.texts[4]), "1000");
    EXPECT_EQ(fuzz::frames::View(c.texts[5]), "1\n2");
    EXPECT_EQ(fuzz::frames::Check(c), Problems{});
}

} // namespace
} // namespace qv
