// The reply a request asks for, worked out from the request's own bytes, and the verdict on what
// came back; and the bus scan's rules that both scans share.

#include "crc16.h"
#include "line_timing.h"
#include "register_table.h"
#include "reply_check.h"
#include "requests.h"
#include "scan_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Must stay outside the unnamed namespace: argument-dependent lookup searches the namespace of
// ReplyVerdict, and without this function GoogleTest could not print a verdict by name.
void PrintTo(ReplyVerdict v, std::ostream* os) {
    // The position in this list is the numeric value of the verdict. Inserting or moving an
    // enumerator means doing the same here, or failures are reported under the wrong name.
    constexpr const char* kNames[] = {"Answered",     "Timeout",       "TooShort",  "BadCrc",
                                      "OtherAddress", "OtherFunction", "Exception", "BadContent",
                                      "BytesBefore",  "BytesAfter"};
    *os << kNames[static_cast<int>(v)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Works on its own copy and returns it with the two CRC bytes at the end, so rows state only the
// body of a frame.
Bytes WithCrc(Bytes b) {
    AppendCrc(b);
    return b;
}

// Copies the bytes that shown() gives into a vector that can be compared, joined and damaged. The
// result of shown() is held in a local so that both iterators come from the same object.
Bytes Frame(const Request& r) {
    const auto shown = r.shown();
    return {shown.begin(), shown.end()};
}

// ---- The reply a request expects ----

struct ExpectRow {
    const char* name;
    Bytes request;
    std::optional<std::size_t> length; // none: no reply can be judged
    // Empty where a reply from any station will do. In rows without a length it is only a filler,
    // as is the function 0.
    std::optional<std::uint8_t> address;
    std::uint8_t function;
};

void PrintTo(const ExpectRow& r, std::ostream* os) {
    *os << r.name;
}

class ExpectedReplies : public ::testing::TestWithParam<ExpectRow> {};

// Compares first whether there is an expectation at all. That assertion ends the test on a
// mismatch, so neither optional is dereferenced while empty; rows that expect nothing then return
// early.
TEST_P(ExpectedReplies, ComeFromTheRequestsOwnBytes) {
    const ExpectRow& row = GetParam();
    const std::optional<ExpectedReply> want = ExpectedReplyTo(row.request);
    ASSERT_EQ(want.has_value(), row.length.has_value());
    if (!want) {
        return;
    }
    EXPECT_EQ(want->length, *row.length);
    EXPECT_EQ(want->address, row.address);
    EXPECT_EQ(want->function, row.function);
}

// A read reply is 5 bytes plus 2 per register, so eight registers give 21. The write replies are 8
// bytes whatever was written. Reading two registers at 250 differs from the address read, so the
// station stays 250. The unknown function has a valid CRC and still gives no expectation. The
// cut-short multiple write announces 2 data bytes, which would need a frame of 11 bytes, but only
// 8 are there.
INSTANTIATE_TEST_SUITE_P(
    Requests, ExpectedReplies,
    ::testing::Values(
        // The window's poll keeps its trailing 0x00; the reply is read from the frame before it.
        ExpectRow{"PollOfOne", PollRequest(2, 3, 0, 1).frame, 7, 2, 3},
        ExpectRow{"PollOfEight", PollRequest(9, 3, 0, 8).frame, 21, 9, 3},
        ExpectRow{"ReadInput", PollRequest(9, 4, 0, 2).frame, 9, 9, 4},
        ExpectRow{"AddressChangeAnyStation", AddressChangeRequest(7).frame, 8, std::nullopt, 0x10},
        ExpectRow{"AddressReadAnyStation", AddressReadRequest().frame, 7, std::nullopt, 3},
        // At 250, anything but the address read is asked of station 250 itself.
        ExpectRow{"PollOfTwoAt250", PollRequest(250, 3, 0, 2).frame, 9, 250, 3},
        ExpectRow{"ParameterWriteEcho", ParameterWriteRequest(2, 1, 10000).frame, 8, 2, 6},
        ExpectRow{"DeviceInfo", DeviceInfoRequest(2).frame, kDeviceInfoReplyLength, 2, 0x26},
        ExpectRow{"UnknownFunction", WithCrc({2, 0x2B, 0, 0, 0, 1}), std::nullopt, std::nullopt, 0},
        ExpectRow{"TooShortToBeARequest", Bytes{2, 3, 0}, std::nullopt, std::nullopt, 0},
        ExpectRow{"MultipleWriteCutShort", Bytes{0, 0x10, 0x10, 0, 0, 1, 2, 0}, std::nullopt,
                  std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The verdict ----

struct VerdictRow {
    const char* name;
    Bytes request;
    Bytes reply;
    ReplyVerdict verdict;
    // Bytes that do not belong to the judged frame, whether they came before or after it. This
    // field and the two below default to the values of a clean answer, so a row names only what
    // departs from it.
    std::size_t stray = 0;
    std::uint8_t exceptionCode = 0;
    // Which part of the content disagrees with the request; set only in rows whose verdict is
    // BadContent.
    ContentFault content = ContentFault::None;
};

void PrintTo(const VerdictRow& r, std::ostream* os) {
    *os << r.name;
}

const Bytes kPoll = Frame(PollRequest(2, 3, 0, 1));
// A full answer to kPoll: station 2, function 3, two data bytes, the value 123 and the CRC, seven
// bytes in all. Other rows damage it or add to it.
const Bytes kGood = WithCrc({2, 3, 2, 0, 123});

// Takes the first part by value and returns the joined copy, so the shared constants stay
// unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Inverts the last byte, the high half of the CRC, and leaves the body as it was, so the check
// must fail. The input must hold at least one byte.
Bytes BadCrc(Bytes b) {
    b.back() ^= 0xFF;
    return b;
}

class Verdicts : public ::testing::TestWithParam<VerdictRow> {};

// Follows the order the functions need: the request gives the expectation, and the reply is judged
// against it. The assertion between them stops a row whose request gives no expectation before it
// is dereferenced.
TEST_P(Verdicts, NameWhatCameBack) {
    const VerdictRow& row = GetParam();
    const std::optional<ExpectedReply> want = ExpectedReplyTo(row.request);
    ASSERT_TRUE(want);
    const ReplyCheck check = JudgeReply(row.reply, *want);
    EXPECT_EQ(check.verdict, row.verdict);
    // Counts everything that arrived, stray bytes included: two bytes of noise before a good frame
    // of seven make 9.
    EXPECT_EQ(check.received, row.reply.size());
    EXPECT_EQ(check.stray, row.stray);
    EXPECT_EQ(check.exceptionCode, row.exceptionCode);
    EXPECT_EQ(check.content, row.content);
}

// An exception is only five bytes, fewer than the seven a poll expects, but is recognised before
// its length counts as too short. Two good frames in a row give BytesAfter with 7 stray bytes, the
// whole second frame. In EchoDiffers the request writes 10000, which is 0x2710, and the reply
// repeats 0x2711. In AddressChangeNamesAnother the reply comes from station 7 but names 6 in its
// fourth byte. The information reply that is one character short has a matching count byte and
// CRC, yet it has 15 bytes where 16 are due.
INSTANTIATE_TEST_SUITE_P(
    Replies, Verdicts,
    ::testing::Values(
        VerdictRow{"Good", kPoll, kGood, ReplyVerdict::Answered},
        VerdictRow{"Nothing", kPoll, {}, ReplyVerdict::Timeout},
        VerdictRow{"CutShort", kPoll, Bytes{2, 3, 2, 0}, ReplyVerdict::TooShort},
        VerdictRow{"CrcFlipped", kPoll, BadCrc(kGood), ReplyVerdict::BadCrc},
        VerdictRow{"OtherStation", kPoll, WithCrc({5, 3, 2, 0, 1}), ReplyVerdict::OtherAddress},
        VerdictRow{"OtherFunction", kPoll, WithCrc({2, 4, 2, 0, 1}), ReplyVerdict::OtherFunction},
        VerdictRow{"Exception04", kPoll, WithCrc({2, 0x83, 4}), ReplyVerdict::Exception, 0, 4},
        // An exception from another station is another station's business.
        VerdictRow{"ExceptionFromAnother", kPoll, WithCrc({5, 0x83, 4}),
                   ReplyVerdict::OtherAddress},
        VerdictRow{"ByteCountWrong", kPoll, WithCrc({2, 3, 4, 0, 1}), ReplyVerdict::BadContent, 0,
                   0, ContentFault::ByteCount},
        VerdictRow{"NoiseBefore", kPoll, Cat({0xFF, 0x00}, kGood), ReplyVerdict::BytesBefore, 2},
        VerdictRow{"RepeatedAfter", kPoll, Cat(kGood, kGood), ReplyVerdict::BytesAfter, 7},
        VerdictRow{"EchoDiffers", Frame(ParameterWriteRequest(2, 1, 10000)),
                   WithCrc({2, 6, 0x0A, 1, 0x27, 0x11}), ReplyVerdict::BadContent, 0, 0,
                   ContentFault::Echo},
        VerdictRow{"EchoGood", Frame(ParameterWriteRequest(2, 1, 10000)),
                   Frame(ParameterWriteRequest(2, 1, 10000)), ReplyVerdict::Answered},
        VerdictRow{"AddressChangeNamesAnother", Frame(AddressChangeRequest(7)),
                   WithCrc({7, 0x10, 0x10, 6, 0, 1}), ReplyVerdict::BadContent, 0, 0,
                   ContentFault::NamedAddress},
        VerdictRow{"AddressChangeNamesTheNew", Frame(AddressChangeRequest(7)),
                   WithCrc({7, 0x10, 0x10, 7, 0, 1}), ReplyVerdict::Answered},
        VerdictRow{"AddressReadFromAnyStation", Frame(AddressReadRequest()),
                   WithCrc({31, 3, 2, 0, 31}), ReplyVerdict::Answered},
        VerdictRow{"DeviceInfoGood", Frame(DeviceInfoRequest(2)),
                   WithCrc({2, 0x26, 11, 'Q', 'V', '2', '7', '1', '6', 'E', ' ', 'v', '1', '0'}),
                   ReplyVerdict::Answered},
        // What a bus scan must not take for a sensor, and what it must.
        VerdictRow{"GoodAtTheHighestAddress", Frame(PollRequest(247, 3, 0, 1)),
                   WithCrc({0xF7, 3, 2, 0xFF, 0xFF}), ReplyVerdict::Answered},
        VerdictRow{"GoodTwoRegisters", Frame(PollRequest(7, 3, 0, 2)),
                   WithCrc({7, 3, 4, 0, 1, 0, 2}), ReplyVerdict::Answered},
        VerdictRow{"OneByte", kPoll, Bytes{2}, ReplyVerdict::TooShort},
        VerdictRow{"TrailingZero", kPoll, Cat(kGood, {0x00}), ReplyVerdict::BytesAfter, 1},
        VerdictRow{"AsLongButNoise", kPoll, Bytes{0x5A, 0x13, 0xC4, 0x00, 0x9E, 0x21, 0x77},
                   ReplyVerdict::BadCrc},
        VerdictRow{"FromTheBroadcastAddress", kPoll, WithCrc({0, 3, 2, 0, 123}),
                   ReplyVerdict::OtherAddress},
        VerdictRow{"ByteCountZero", kPoll, WithCrc({2, 3, 0, 0, 123}), ReplyVerdict::BadContent, 0,
                   0, ContentFault::ByteCount},
        VerdictRow{"DeviceInfoOneCharacterShort", Frame(DeviceInfoRequest(2)),
                   WithCrc({2, 0x26, 10, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1'}),
                   ReplyVerdict::TooShort},
        VerdictRow{
            "DeviceInfoCrcFlipped", Frame(DeviceInfoRequest(2)),
            BadCrc(WithCrc({2, 0x26, 11, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'})),
            ReplyVerdict::BadCrc},
        VerdictRow{"DeviceInfoFromAnother", Frame(DeviceInfoRequest(2)),
                   WithCrc({7, 0x26, 11, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'}),
                   ReplyVerdict::OtherAddress},
        VerdictRow{"DeviceInfoShapedAsARead", Frame(DeviceInfoRequest(2)),
                   WithCrc({2, 3, 11, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'}),
                   ReplyVerdict::OtherFunction}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyCheck, BadCrcCarriesBothChecks) {
    const Bytes reply = BadCrc(kGood);
    const ReplyCheck check = JudgeReply(reply, *ExpectedReplyTo(kPoll));
    ASSERT_EQ(check.verdict, ReplyVerdict::BadCrc);
    // The CRC travels low byte first, so byte 5 is the low half and byte 6 the high half. The
    // shift binds tighter than the OR, so only byte 6 is moved up.
    EXPECT_EQ(check.crcCarried, reply[5] | reply[6] << 8);
    // The CRC covers the five bytes before it; including the CRC bytes themselves would give
    // another value.
    EXPECT_EQ(check.crcComputed, Crc16Register(std::span(reply).first(5)));
    EXPECT_NE(check.crcCarried, check.crcComputed);
}

// JudgeReply calls the same bytes BytesAfter, as the TrailingZero row shows. JudgeReplyFrame
// judges only the first frame and reports its length, 7 here, which is where the remaining byte
// starts.
TEST(ReplyCheck, OneFrameOfAnEventIsJudgedWithoutWhatFollows) {
    const ReplyCheck check = JudgeReplyFrame(Cat(kGood, {0x00}), *ExpectedReplyTo(kPoll));
    EXPECT_EQ(check.verdict, ReplyVerdict::Answered);
    EXPECT_EQ(check.frameLength, 7U);
}

// A poll keeps its own station, also where its bytes are those of the address read.
TEST(ReplyCheck, APollAt250WantsStation250AndOneAt0AnyStation) {
    const Bytes at250 = Frame(PollRequest(250, 3, 0, 1));
    // The premise of the test: both requests have exactly the same bytes. ExpectedReplyTo
    // therefore cannot tell them apart and leaves the station open, so a caller that knows it sent
    // a poll has to ask ExpectedPollReply to hold the answer to station 250.
    ASSERT_EQ(at250, Frame(AddressReadRequest()));
    EXPECT_EQ(ExpectedReplyTo(at250)->address, std::nullopt);
    EXPECT_EQ(ExpectedPollReply(at250)->address, std::optional<std::uint8_t>(250));
    EXPECT_EQ(ExpectedPollReply(Frame(PollRequest(0, 3, 0, 1)))->address, std::nullopt);
    // The station is taken over for a function other than the reads as well; only address 0 leaves
    // it open here.
    EXPECT_EQ(ExpectedPollReply(Frame(PollRequest(7, 6, 0, 1)))->address,
              std::optional<std::uint8_t>(7));
    // Three bytes are too few for a request, so there is no expectation rather than one made from
    // part of a header.
    EXPECT_EQ(ExpectedPollReply(Bytes{7, 3, 0}), std::nullopt);
}

struct OwnFrameRow {
    const char* name;
    Bytes reply;
    std::size_t length;
    std::uint8_t function;
};

void PrintTo(const OwnFrameRow& r, std::ostream* os) {
    *os << r.name;
}

class OwnFrames : public ::testing::TestWithParam<OwnFrameRow> {};

// Here the expectation is built from the reply alone, with no request at hand. No particular
// station can be demanded, so the address must stay empty in every row.
TEST_P(OwnFrames, TakeTheirLengthFromTheirOwnFunction) {
    const ExpectedReply own = ExpectedFrameOf(GetParam().reply);
    EXPECT_EQ(own.length, GetParam().length);
    EXPECT_EQ(own.function, GetParam().function);
    EXPECT_EQ(own.address, std::nullopt);
}

// A read is 3 header bytes, its byte count and 2 of CRC: a count of 4 gives 9. The length is what
// the frame should have, not what arrived, so three bytes of device information already give 16,
// and an exception gives 5 although six bytes are there. An exception reports its function without
// the top bit, 0x83 as 3. Where the length cannot be known, because the count is missing or the
// function is unknown, it is the number of bytes received.
INSTANTIATE_TEST_SUITE_P(
    Replies, OwnFrames,
    ::testing::Values(OwnFrameRow{"ReadByItsByteCount", Bytes{2, 3, 4, 0, 0, 0, 0, 0, 0}, 9, 3},
                      OwnFrameRow{"DeviceInfo", Bytes{2, 0x26, 11}, 16, 0x26},
                      OwnFrameRow{"ReadWithoutByteCount", Bytes{2, 3}, 2, 3},
                      OwnFrameRow{"Exception", Bytes{2, 0x83, 4, 0, 0, 9}, 5, 3},
                      OwnFrameRow{"SingleWrite", Bytes{2, 6}, 8, 6},
                      OwnFrameRow{"MultipleWrite", Bytes{2, 0x10, 0}, 8, 0x10},
                      OwnFrameRow{"UnknownFunctionIsTheWholeReply", Bytes{2, 0x2B, 1, 2}, 4, 0x2B},
                      OwnFrameRow{"OneByte", Bytes{2}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestLengthRow {
    const char* name;
    Bytes bytes;
    // Empty while the bytes seen so far do not settle the length.
    std::optional<std::size_t> length;
};

void PrintTo(const RequestLengthRow& r, std::ostream* os) {
    *os << r.name;
}

class RequestLengths : public ::testing::TestWithParam<RequestLengthRow> {};

TEST_P(RequestLengths, ComeFromTheHeader) {
    EXPECT_EQ(RequestFrameLength(GetParam().bytes), GetParam().length);
}

// Two bytes are enough for a read, whose request is always 8 bytes. A multiple write is 7 header
// bytes, its data and 2 of CRC: three registers are 6 data bytes, so 15. Its byte count is the
// seventh byte, so a header of six bytes gives no length yet.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLengths,
    ::testing::Values(
        RequestLengthRow{"Read", Bytes{2, 3}, 8},
        RequestLengthRow{"AddressChange", Frame(AddressChangeRequest(7)), 11},
        RequestLengthRow{"MultipleWriteOfThreeRegisters", Bytes{2, 0x10, 0, 0, 0, 3, 6}, 15},
        RequestLengthRow{"MultipleWriteHeaderCutShort", Bytes{2, 0x10, 0, 0, 0, 3}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyCheck, ReadsTheFirstRegisterAndTheInformation) {
    EXPECT_EQ(FirstRegister(kGood), 123);
    EXPECT_EQ(FirstRegister(Bytes{2, 3}), 0);
    // Nine printable characters and two control codes make up the eleven. Code 1 must come out as
    // U+2401 and code 0x7F as U+2421, so neither is dropped and each keeps its place.
    const Bytes info = WithCrc({2, 0x26, 11, 'Q', 'V', '2', '7', '1', '6', 'E', ' ', 'v', 1, 0x7F});
    EXPECT_EQ(DeviceInfoText(info), std::optional<std::string>("QV2716E v\u2401\u2421"));
    // The count byte promises 11 characters but one is there, so there is no text at all rather
    // than a partial one.
    EXPECT_EQ(DeviceInfoText(Bytes{2, 0x26, 11, 'Q'}), std::nullopt);
}

// ---- Line timing ----

struct TimingRow {
    int baud;
    std::chrono::microseconds character;
    std::chrono::microseconds silence;
};

class LineTiming : public ::testing::TestWithParam<TimingRow> {};

// Each time is rounded up to a whole microsecond. A character is ten bits, so 4800 baud gives
// 2083.3, hence 2084. The silence is three and a half characters and is computed from the exact
// time: 35 bits at 4800 baud are 7291.7, hence 7292, where three and a half times the rounded 2084
// would give 7294. At 115200 baud 35 bits would take only 304, but 1750 is expected. A rate of
// zero or below gives zero for both.
TEST_P(LineTiming, CharacterAndSilenceAtEachRate) {
    EXPECT_EQ(CharacterTime(GetParam().baud), GetParam().character);
    EXPECT_EQ(FrameSilence(GetParam().baud), GetParam().silence);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineTiming,
                         ::testing::Values(TimingRow{2400, 4167us, 14584us},
                                           TimingRow{4800, 2084us, 7292us},
                                           TimingRow{9600, 1042us, 3646us},
                                           TimingRow{19200, 521us, 1823us},
                                           TimingRow{115200, 87us, 1750us}, TimingRow{0, 0us, 0us},
                                           TimingRow{-9600, 0us, 0us}));

struct WireRow {
    std::size_t bytes;
    int baud;
    std::chrono::microseconds time;
};

class WireTimes : public ::testing::TestWithParam<WireRow> {};

// The row of 16 bytes at 19200 baud proves the direction of rounding: 8333.3 must become 8334,
// while rounding to the nearest would give 8333.
TEST_P(WireTimes, TenBitsACharacterRoundedUp) {
    EXPECT_EQ(WireTime(GetParam().bytes, GetParam().baud), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(Frames, WireTimes,
                         ::testing::Values(WireRow{16, 9600, 16667us}, // 160 bits / 9600
                                           WireRow{16, 2400, 66667us}, // 160 bits / 2400
                                           WireRow{16, 19200, 8334us}, // 160 bits / 19200
                                           WireRow{24, 4800, 50000us}, // exact
                                           WireRow{0, 9600, 0us}, WireRow{7, 0, 0us},
                                           WireRow{7, -9600, 0us}));

// The first register is its high byte, then its low byte.
struct RegisterRow {
    Bytes reply;
    std::uint16_t first;
};

class FirstRegisters : public ::testing::TestWithParam<RegisterRow> {};

TEST_P(FirstRegisters, HighByteThenLowByte) {
    EXPECT_EQ(FirstRegister(GetParam().reply), GetParam().first);
}

// Different high and low bytes show a swap: 1 and 2 must give 258, not 513. The second row has the
// top bit set and must stay the unsigned 65534.
INSTANTIATE_TEST_SUITE_P(Replies, FirstRegisters,
                         ::testing::Values(RegisterRow{WithCrc({2, 3, 2, 1, 2}), 0x0102},
                                           RegisterRow{WithCrc({2, 3, 2, 0xFF, 0xFE}), 0xFFFE}));

// ---- The scan's rules ----

struct ClassifyRow {
    const char* name;
    ReplyVerdict verdict;
    // Counts from 1: 1 is the first probe of an address, 2 the repeat after a reply that could not
    // be used.
    int attempt;
    scan::ProbeOutcome outcome;
};

void PrintTo(const ClassifyRow& r, std::ostream* os) {
    *os << r.name;
}

class ScanOutcomes : public ::testing::TestWithParam<ClassifyRow> {};

TEST_P(ScanOutcomes, FollowTheVerdict) {
    EXPECT_EQ(scan::Classify(GetParam().verdict, GetParam().attempt), GetParam().outcome);
}

using scan::ProbeOutcome;
// Silence means nobody on either attempt and is not asked again. An unusable reply, such as a bad
// CRC or another address, earns one more probe, and a second one settles the address as garbled.
// An exception counts as a device at once, since a station has to be there to send it.
INSTANTIATE_TEST_SUITE_P(
    Probes, ScanOutcomes,
    ::testing::Values(
        ClassifyRow{"SilenceIsNobody", ReplyVerdict::Timeout, 1, ProbeOutcome::Nobody},
        ClassifyRow{"SilenceAfterNoiseIsNobody", ReplyVerdict::Timeout, 2, ProbeOutcome::Nobody},
        ClassifyRow{"GoodIsADevice", ReplyVerdict::Answered, 2, ProbeOutcome::Device},
        ClassifyRow{"ExceptionIsADevice", ReplyVerdict::Exception, 1,
                    ProbeOutcome::ExceptionDevice},
        ClassifyRow{"BadCrcAsksAgain", ReplyVerdict::BadCrc, 1, ProbeOutcome::AskAgain},
        ClassifyRow{"BadCrcTwiceIsGarbled", ReplyVerdict::BadCrc, 2, ProbeOutcome::Garbled},
        ClassifyRow{"OtherAddressTwiceIsGarbled", ReplyVerdict::OtherAddress, 2,
                    ProbeOutcome::Garbled},
        ClassifyRow{"NoiseBeforeAsksAgain", ReplyVerdict::BytesBefore, 1, ProbeOutcome::AskAgain},
        ClassifyRow{"TooShortAsksAgain", ReplyVerdict::TooShort, 1, ProbeOutcome::AskAgain}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanWait, FromTheWriteAddsTheRequestsOwnCharacters) {
    // 8 request bytes at 2400 baud take 33.3 ms on the line before the reply's wait begins.
    EXPECT_EQ(scan::ReplyWait(2400, scan::kProbeReplyLength), 64ms);
    // The request's 33.3 ms on top of the 64 ms make 97.3, and the wait is the next whole
    // millisecond, 98. Rounding down would end the wait slightly early.
    EXPECT_EQ(scan::ReplyWaitFromWrite(2400, 8, scan::kProbeReplyLength), 98ms);
    EXPECT_EQ(scan::ReplyWaitFromWrite(19200, 8, scan::kProbeReplyLength), 30ms);
}

// ---- The register table ----

TEST(RegisterTable, NamesAndFormsOfTheSensorsRegisters) {
    EXPECT_EQ(RegisterName(0), "wind speed");
    EXPECT_EQ(RegisterName(1), "scaling coefficient");
    EXPECT_EQ(RegisterName(2), "offset");
    EXPECT_EQ(RegisterName(3), "");
    EXPECT_EQ(RegisterName(4), "baud code");
    EXPECT_EQ(RegisterName(8), "");
    EXPECT_EQ(RegisterName(-1), "");
    // Each row must stand at the index equal to its register number, so that a number can serve as
    // an index. A row inserted or left out in the middle fails here with its position.
    for (std::size_t i = 0; i < kRegisters.size(); ++i) {
        EXPECT_EQ(kRegisters[i].number, static_cast<int>(i)) << "row " << i;
    }
}

struct ParameterNameRow {
    const char* name;
    // Signed, so that a negative index can be tried; like one beyond the table, it must give an
    // empty name.
    std::int64_t index;
    std::string_view expected;
};

void PrintTo(const ParameterNameRow& r, std::ostream* os) {
    *os << r.name;
}

class ParameterNames : public ::testing::TestWithParam<ParameterNameRow> {};

TEST_P(ParameterNames, NameWhatTheWriteSets) {
    EXPECT_EQ(ParameterName(GetParam().index), GetParam().expected);
}

// Parameters 1, 2 and 4 share their names with the registers of the same number, but 0 does not:
// RegisterName(0) is "wind speed", while the parameter name must be empty. Replacing one lookup
// with the other would therefore label a write to 0 wrongly.
INSTANTIATE_TEST_SUITE_P(Parameters, ParameterNames,
                         ::testing::Values(
                             // What is written through 0x0A00 is not what register 0 reads.
                             ParameterNameRow{"ZeroIsNotTheWindSpeed", 0, ""},
                             ParameterNameRow{"Scaling", 1, "scaling coefficient"},
                             ParameterNameRow{"Offset", 2, "offset"},
                             ParameterNameRow{"ThreeHasNone", 3, ""},
                             ParameterNameRow{"BaudCode", 4, "baud code"},
                             // The window shows no slot for register 5, but names its write.
                             ParameterNameRow{"MaximumRange", 5, "maximum range"},
                             ParameterNameRow{"BeyondTheTable", 8, ""},
                             ParameterNameRow{"Negative", -1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv
