// The English of the core's verdict on a reply: each fault's name, its JSON key, the kind it is
// counted under and the line that describes it, from real request and reply bytes.

#include "crc16.h"
#include "fault.h"
#include "hex_text.h"
#include "reply_check.h"
#include "requests.h"
#include "sensor_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes WithCrc(Bytes b) {
    AppendCrc(b);
    return b;
}

Bytes Frame(const Request& r) {
    const auto shown = r.shown();
    return {shown.begin(), shown.end()};
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fault as the exchange makes it: the core's verdict, the bytes, what was asked, the wait.
Fault FaultOf(const Bytes& request, const Bytes& reply) {
    const ExpectedReply want = ExpectedReplyTo(request).value();
    return Fault{JudgeReply(reply, want), reply,  want.address.value_or(0),
                 want.function,           1000ms, 0};
}

const Bytes kPoll = Frame(PollRequest(2, 3, 0, 1));
const Bytes kGood = WithCrc({2, 3, 2, 0, 123});

struct DescribeRow {
    const char* name;
    Bytes request;
    Bytes reply;
    const char* key;
    const char* words; // the line before the bytes received
};

void PrintTo(const DescribeRow& r, std::ostream* os) {
    *os << r.name;
}

class FaultLines : public ::testing::TestWithParam<DescribeRow> {};

TEST_P(FaultLines, NameTheFaultWhatExactlyAndTheBytes) {
    const DescribeRow& row = GetParam();
    const Fault fault = FaultOf(row.request, row.reply);
    EXPECT_EQ(FaultKey(fault.verdict()), row.key);
    const std::string received =
        row.reply.empty() ? std::string() : " (received:" + ReplyDump(row.reply) + ")";
    EXPECT_EQ(Describe(fault), row.words + received);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FaultLines,
    ::testing::Values(
        DescribeRow{"Nothing", kPoll, {}, "timeout", "timeout: no reply within 1000 ms"},
        DescribeRow{"CutShort", kPoll, Bytes{2, 3, 2}, "short_reply",
                    "short reply: 3 of 7 bytes within 1000 ms"},
        DescribeRow{"OneByteOfAnException", kPoll, Bytes{2}, "short_reply",
                    "short reply: 1 of 7 bytes within 1000 ms"},
        DescribeRow{"OtherStation", kPoll, WithCrc({5, 3, 2, 0, 1}), "wrong_address",
                    "wrong address: from station 5, expected 2"},
        DescribeRow{"OtherFunction", kPoll, WithCrc({2, 4, 2, 0, 1}), "wrong_function",
                    "wrong function: function 4, expected 3"},
        DescribeRow{"Exception04", kPoll, WithCrc({2, 0x83, 4}), "exception",
                    "exception: 04 (slave device failure)"},
        DescribeRow{"UnknownException", kPoll, WithCrc({2, 0x83, 0x20}), "exception",
                    "exception: 20 (unknown exception)"},
        DescribeRow{"ByteCountWrong", kPoll, WithCrc({2, 3, 4, 0, 1}), "bad_reply",
                    "bad reply: byte count 4, expected 2"},
        DescribeRow{"AddressChangeNamesAnother", Frame(AddressChangeRequest(7)),
                    WithCrc({7, 0x10, 0x10, 6, 0, 1}), "bad_reply",
                    "bad reply: the reply names address 6, expected 7"},
        DescribeRow{"EchoDiffers", Frame(ParameterWriteRequest(2, 1, 10000)),
                    WithCrc({2, 6, 0x0A, 1, 0x27, 0x11}), "bad_reply",
                    "bad reply: the echo differs from the request"},
        DescribeRow{"NoiseBefore", kPoll, Cat({0xFF, 0x00}, kGood), "bad_reply",
                    "bad reply: 2 bytes of garbage before the reply"},
        DescribeRow{"OneByteBefore", kPoll, Cat({0x00}, kGood), "bad_reply",
                    "bad reply: 1 byte of garbage before the reply"},
        DescribeRow{"RepeatedAfter", kPoll, Cat(kGood, kGood), "bad_reply",
                    "bad reply: 7 bytes more after the reply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultLine, BadCrcNamesTheCheckCarriedAndTheOneItShouldBe) {
    const Bytes reply{2, 3, 2, 0, 123, 0x34, 0x12};
    const Fault fault = FaultOf(kPoll, reply);
    ASSERT_EQ(fault.verdict(), ReplyVerdict::BadCrc);
    std::array<char, 8> computed{};
    std::snprintf(computed.data(), computed.size(), "%04X",
                  Crc16Register(std::span(reply).first(5)));
    EXPECT_EQ(Describe(fault), "bad CRC: check 1234, expected " + std::string(computed.data()) +
                                   " (received: 02 03 02 00 7B 34 12)");
    EXPECT_EQ(FaultKey(fault.verdict()), "bad_crc");
}

// What a line shows of the bytes that came: each one while they are few and all kept, else how
// many came and the first few dozen, so that a server that sends without end makes a short line.
struct ReceivedRow {
    const char* name;
    std::size_t kept;
    std::size_t dropped;
    std::string text;
};

void PrintTo(const ReceivedRow& r, std::ostream* os) {
    *os << r.name;
}

Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(i);
    }
    return b;
}

const std::string kFirst32 = " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 "
                             "16 17 18 19 1A 1B 1C 1D 1E 1F";

class ReceivedBytes : public ::testing::TestWithParam<ReceivedRow> {};

TEST_P(ReceivedBytes, ShowAFewDozenAndHowManyCame) {
    const ReceivedRow& row = GetParam();
    const Bytes kept = Counting(row.kept);
    EXPECT_EQ(ReceivedText(kept, row.kept + row.dropped), row.text);
    // The fault's line: the verdict on what was kept, and the same words for the bytes.
    const Fault fault{
        JudgeReply(kept, ExpectedReplyTo(kPoll).value()), kept, 2, 3, 1000ms, row.dropped};
    const std::string line = Describe(fault);
    EXPECT_EQ(line.substr(line.find(" (received:")), " (received:" + row.text + ")");
    EXPECT_LT(line.size(), 200U) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Shown, ReceivedBytes,
    ::testing::Values(ReceivedRow{"One", 1, 0, " 00"},
                      ReceivedRow{"AsManyAsShown", 32, 0, kFirst32},
                      ReceivedRow{"OneMoreThanShown", 33, 0, " 33 bytes, the first 32:" + kFirst32},
                      ReceivedRow{"AllKeptOfAFlood", 261, 104857339,
                                  " 104857600 bytes, the first 32:" + kFirst32},
                      ReceivedRow{"FewKeptAndMoreDropped", 3, 1,
                                  " 4 bytes, the first 3: 00 01 02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every verdict but a good answer is counted under one of the seven kinds, with the words that
// the watch's summary and JSON have always used.
struct KindRow {
    ReplyVerdict verdict;
    std::size_t kind;
    const char* name;
    const char* key;
};

class FaultKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(FaultKinds, CountEachVerdictUnderItsWords) {
    const KindRow& row = GetParam();
    EXPECT_EQ(FaultKindOf(row.verdict), row.kind);
    EXPECT_EQ(FaultName(row.verdict), row.name);
    EXPECT_EQ(FaultKey(row.verdict), row.key);
    EXPECT_EQ(FaultKindName(row.kind), row.name);
    EXPECT_EQ(FaultKindKey(row.kind), row.key);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, FaultKinds,
    ::testing::Values(KindRow{ReplyVerdict::Timeout, 0, "timeout", "timeout"},
                      KindRow{ReplyVerdict::TooShort, 1, "short reply", "short_reply"},
                      KindRow{ReplyVerdict::BadCrc, 2, "bad CRC", "bad_crc"},
                      KindRow{ReplyVerdict::OtherAddress, 3, "wrong address", "wrong_address"},
                      KindRow{ReplyVerdict::OtherFunction, 4, "wrong function", "wrong_function"},
                      KindRow{ReplyVerdict::Exception, 5, "exception", "exception"},
                      KindRow{ReplyVerdict::BadContent, 6, "bad reply", "bad_reply"},
                      KindRow{ReplyVerdict::BytesBefore, 6, "bad reply", "bad_reply"},
                      KindRow{ReplyVerdict::BytesAfter, 6, "bad reply", "bad_reply"}));

// Every code the core names is named on the command line by the core's English name, as in
// "07 (negative acknowledge)": a code added there reaches every message without a word here.
TEST(ExceptionWords, EveryCodeOfTheCoresTableByItsName) {
    for (const ExceptionFact& fact : kExceptions) {
        EXPECT_EQ(ExceptionName(fact.code), fact.english);
        EXPECT_EQ(ExceptionText(fact.code),
                  FormatHex(fact.code) + " (" + std::string(fact.english) + ")");
    }
    EXPECT_EQ(ExceptionText(0x07), "07 (negative acknowledge)");
    EXPECT_EQ(ExceptionText(0x09), "09 (unknown exception)");
}

TEST(FaultKinds, AKindBeyondTheSevenIsRefused) {
    EXPECT_THROW((void)FaultKindName(kFaultKinds), std::out_of_range);
    EXPECT_THROW((void)FaultKindKey(kFaultKinds), std::out_of_range);
}

} // namespace
} // namespace qv::cli
