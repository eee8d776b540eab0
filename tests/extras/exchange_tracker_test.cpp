// Turning the window's requests and receive events into judged exchanges.

#include "exchange_tracker.h"
#include "extras_fixture.h"
#include "hex_text.h"
#include "sensor_facts.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Feeds request and reply bytes to an ExchangeTracker and checks what it makes of them.
// requestWritten() remembers the request and replyReceived() judges the bytes against it, so the
// tests drive the two calls in order, with times from a FakeClock. The ReplyCase table judges one
// reply per fresh tracker; the TrackerSequence tests cover what carries over between calls, such
// as response times and requests left unanswered. The remaining tests check the rules underneath:
// the kind of a request, the length and sender of its expected reply, and the names of exception
// codes.
struct ReplyCase {
    const char* name;
    // Empty means that no request is written at all, not that an empty one is.
    QByteArray request;
    QByteArray reply;
    ReplyVerdict verdict;
    // Refers to the frame the request expects. In OneRegisterOfTwo the 7 bytes carry a matching
    // check of their own, yet this is false because 9 bytes were due.
    bool crcCorrect;
    // Also true when no bytes came, although the verdict is then Timeout and not TooShort.
    bool shortReply;
    // Stays false for an address change and an address read, since any station may answer those.
    bool otherAddress;
    // Set only where the check bytes match: 02 83 04 00 00 gives no code. It is kept even when the
    // verdict is OtherAddress.
    std::optional<int> exceptionCode;
    // Not the same as the verdict Answered: a write echoed with another value is BadContent and
    // still counts as correct.
    bool correct;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyJudgement : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyJudgement, JudgesTheReplyAgainstTheRequest) {
    const ReplyCase& c = GetParam();
    ExchangeTracker tracker;
    FakeClock clock;
    // Without this call the tracker has no request to judge by and must take the frame's length
    // from the reply itself.
    if (!c.request.isEmpty()) {
        tracker.requestWritten(clock.now(), c.request);
    }
    const Exchange e = tracker.replyReceived(clock.now(), c.reply);
    EXPECT_EQ(e.kind, Exchange::Kind::Reply);
    EXPECT_EQ(e.verdict, c.verdict);
    EXPECT_EQ(e.crcCorrect(), c.crcCorrect);
    EXPECT_EQ(e.shortReply(), c.shortReply);
    EXPECT_EQ(e.otherAddress(), c.otherAddress);
    EXPECT_EQ(e.exceptionCode.has_value(), c.exceptionCode.has_value());
    if (c.exceptionCode) {
        EXPECT_EQ(*e.exceptionCode, *c.exceptionCode);
    }
    EXPECT_EQ(e.correct(), c.correct);
    // The NoBytes case has no first byte to compare. The cast matters because char may be signed,
    // which would turn an address above 127 negative.
    if (!c.reply.isEmpty()) {
        EXPECT_EQ(e.address, static_cast<std::uint8_t>(c.reply[0]));
    }
}

// Sent to address 0 to set the address to 5. The reply comes from the new address, so its sender
// cannot be checked against the request.
const QByteArray kChange = Frame({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0, 0});
// Eight bytes long; kPollAt250 below starts with the same eight and adds a ninth. That last byte
// alone separates a read that any station may answer from a poll that only station 250 may answer.
const QByteArray kAddressRead = Frame({0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81});
const QByteArray kInfo = Frame({0x02, 0x26, 0x00, 0x00, 0x00, 0x05, 0, 0});
// Two registers need a reply of 3 + 2 * 2 + 2 = 9 bytes, so the reply for one register, 7 bytes,
// is too short.
const QByteArray kTwoRegisters = Frame({0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0, 0, 0});
// Writes 0x2710, which is 10000, to register 0x0A01. The table answers it with 0x2711 to get a
// valid frame with the wrong content.
const QByteArray kWrite = WithCrc({2, 6, 0x0A, 1, 0x27, 0x10});
const QByteArray kPollAt250 = WithCrc({0xFA, 3, 0, 0, 0, 1}) + Frame({0});

// The rows also fix which finding wins when several apply. Length comes before the check bytes,
// and a wrong check hides an exception code. A foreign address outranks an exception, though the
// code is still reported. Bytes beyond the expected frame are ignored: the reply sent twice is 14
// bytes, and its first 7 answer the poll. An exception reply of 5 bytes is not too short, even
// where 7 were expected. With no request, the reply's own byte count sets the length: a count of 4
// needs 3 + 4 + 2 = 9 bytes, so 5 are too few.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyJudgement,
    ::testing::Values(
        ReplyCase{"PollAnswered",
                  Poll(),
                  WithCrc({2, 3, 2, 0, 0x7B}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{"CheckBytesInverted",
                  Poll(),
                  Inverted(WithCrc({2, 3, 2, 0, 0x7B})),
                  ReplyVerdict::BadCrc,
                  false,
                  false,
                  false,
                  {},
                  false},
        ReplyCase{"ExceptionDeviceFailure", Poll(), WithCrc({2, 0x83, 4}), ReplyVerdict::Exception,
                  true, false, false, 4, false},
        ReplyCase{"ExceptionWithWrongCheckIsNotNamed",
                  Poll(),
                  Frame({2, 0x83, 4, 0, 0}),
                  ReplyVerdict::BadCrc,
                  false,
                  false,
                  false,
                  {},
                  false},
        ReplyCase{"FromAnotherAddress",
                  Poll(),
                  WithCrc({3, 3, 2, 0, 0x7B}),
                  ReplyVerdict::OtherAddress,
                  true,
                  false,
                  true,
                  {},
                  false},
        // Judged as the frame the request expects, which it is too short to be.
        ReplyCase{"OneRegisterOfTwo",
                  kTwoRegisters,
                  WithCrc({2, 3, 2, 0, 0x7B}),
                  ReplyVerdict::TooShort,
                  false,
                  true,
                  false,
                  {},
                  false},
        ReplyCase{"CutShort",
                  Poll(),
                  WithCrc({2, 3, 2, 0, 0x7B}).left(5),
                  ReplyVerdict::TooShort,
                  false,
                  true,
                  false,
                  {},
                  false},
        ReplyCase{"RepeatedBackToBack",
                  Poll(),
                  WithCrc({2, 3, 2, 0, 0x7B}) + WithCrc({2, 3, 2, 0, 0x7B}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{"AddressChangeFromTheNewAddress",
                  kChange,
                  WithCrc({5, 0x10, 0x10, 5, 0, 1}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{"AddressChangeReachingItsThresholdOnly",
                  kChange,
                  WithCrc({5, 0x10, 0x10, 5, 0, 1}).left(6),
                  ReplyVerdict::TooShort,
                  false,
                  true,
                  false,
                  {},
                  false},
        ReplyCase{"AddressReadFromAnyAddress",
                  kAddressRead,
                  WithCrc({9, 3, 2, 0, 9}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{"DeviceInformation",
                  kInfo,
                  WithCrc({2, 0x26, 11, 'Q', 'V', '2', '7', '1', '6', 'E', '-', 'V', '1', '0'}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{
            "NoBytes", Poll(), QByteArray(), ReplyVerdict::Timeout, false, true, false, {}, false},
        ReplyCase{"BeforeAnyRequest",
                  QByteArray(),
                  WithCrc({2, 3, 2, 0, 0x7B}),
                  ReplyVerdict::Answered,
                  true,
                  false,
                  false,
                  {},
                  true},
        ReplyCase{"ExceptionBeforeAnyRequest", QByteArray(), WithCrc({7, 0x86, 2}),
                  ReplyVerdict::Exception, true, false, false, 2, false},
        ReplyCase{"CutShortBeforeAnyRequest",
                  QByteArray(),
                  WithCrc({7, 3, 4, 0, 1}).left(5),
                  ReplyVerdict::TooShort,
                  false,
                  true,
                  false,
                  {},
                  false},
        // The window's counts have never held a reply's content against it.
        ReplyCase{"WriteAnsweredWithAnotherValue",
                  kWrite,
                  WithCrc({2, 6, 0x0A, 1, 0x27, 0x11}),
                  ReplyVerdict::BadContent,
                  true,
                  false,
                  false,
                  {},
                  true},
        // An exception from another station is counted both ways, as the window always has.
        ReplyCase{"ExceptionFromAnotherStation", Poll(), WithCrc({3, 0x83, 4}),
                  ReplyVerdict::OtherAddress, true, false, true, 4, false},
        // The window's poll at 250 asks station 250, unlike the address read.
        ReplyCase{"PollAt250AnsweredByAnother",
                  kPollAt250,
                  WithCrc({9, 3, 2, 0, 9}),
                  ReplyVerdict::OtherAddress,
                  true,
                  false,
                  true,
                  {},
                  false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture for each test, so no request is left pending from the one
// before.
class TrackerSequence : public ::testing::Test {
protected:
    ExchangeTracker tracker;
    FakeClock clock;
};

TEST_F(TrackerSequence, ResponseTimeRunsFromTheWriteToTheFirstReceiveEvent) {
    tracker.requestWritten(clock.now(), Poll());
    clock.advance(37ms);
    const Exchange first = tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, 5}), 5);
    clock.advance(20ms);
    // Comes 57 ms after the write, but the first reply has already used up the response time. The
    // request itself is kept, so later bytes are still judged against it.
    const Exchange again = tracker.replyReceived(clock.now(), WithCrc({2, 3, 2, 0, 5}), 5);
    ASSERT_TRUE(first.responseTime.has_value());
    EXPECT_EQ(*first.responseTime, 37ms);
    EXPECT_EQ(first.windSpeed, 5);
    EXPECT_EQ(first.request, Poll());
    EXPECT_FALSE(again.responseTime.has_value());
    EXPECT_EQ(again.request, Poll());
}

TEST_F(TrackerSequence, RequestReplacedWithoutReplyIsUnansweredAtItsOwnTime) {
    // Nothing was pending before the first write, so there is nothing to report.
    EXPECT_FALSE(tracker.requestWritten(clock.now(), Poll()).has_value());
    // Taken before the clock moves, to tell the time of sending from the time the missing reply is
    // noticed.
    const QDateTime sent = clock.now().wall;
    clock.advance(1000ms);
    // The result is about the poll being replaced, not about kChange, which becomes the pending
    // request.
    const auto unanswered = tracker.requestWritten(clock.now(), kChange);
    ASSERT_TRUE(unanswered.has_value());
    EXPECT_EQ(unanswered->kind, Exchange::Kind::NoReply);
    EXPECT_EQ(unanswered->request, Poll());
    EXPECT_EQ(unanswered->requestKind, RequestKind::Poll);
    EXPECT_EQ(unanswered->at.wall, sent);
    EXPECT_FALSE(unanswered->responseTime.has_value());
    EXPECT_FALSE(unanswered->correct());

    // Answers kChange, so the write after it finds no unanswered request and returns nothing.
    tracker.replyReceived(clock.now(), WithCrc({5, 0x10, 0x10, 5, 0, 1}));
    EXPECT_FALSE(tracker.requestWritten(clock.now(), Poll()).has_value());
}

TEST_F(TrackerSequence, AnAnswerThatFailsItsCheckStillAnswersTheRequest) {
    tracker.requestWritten(clock.now(), Poll());
    // Seven bytes is the length a poll expects, so it is the check that fails here and not the
    // length. The request must not be reported as unanswered as well.
    tracker.replyReceived(clock.now(), Frame({0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_FALSE(tracker.requestWritten(clock.now(), Poll()).has_value());
}

TEST(RequestKinds, EachRequestOfTheWindowIsKnownWithItsExpectedReply) {
    struct Row {
        QByteArray frame;
        RequestKind kind;
        // Reads of registers give 3 + 2 * count + 2 bytes: 7 for one register, 21 for eight. 0
        // means that no length is known, as for the four-byte fragment.
        int expected;
        // Empty where the sender is not checked, either because any station may answer or because
        // the request is not recognised.
        std::optional<std::uint8_t> from;
    };
    const Row rows[] = {
        {Poll(), RequestKind::Poll, 7, 2},
        {Frame({7, 4, 0, 0, 0, 8, 0, 0, 0}), RequestKind::Poll, 21, 7},
        {kChange, RequestKind::AddressChange, 8, std::nullopt},
        {kAddressRead, RequestKind::AddressRead, 7, std::nullopt},
        {Frame({2, 6, 0x0A, 1, 0x27, 0x10, 0, 0}), RequestKind::ParameterWrite, 8, 2},
        {kInfo, RequestKind::DeviceInfo, 16, 2},
        {Frame({2, 3, 0, 0}), RequestKind::Other, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(HexBytes(r.frame).toStdString());
        EXPECT_EQ(KindOfRequest(r.frame), r.kind);
        // The second argument is empty, so length and sender have to follow from the request
        // alone.
        const ExpectedReply want = ExpectedFrame(r.frame, QByteArray());
        EXPECT_EQ(want.length, static_cast<std::size_t>(r.expected));
        EXPECT_EQ(want.address, r.from);
    }
}

TEST(ExceptionNames, CodesAreNamedInTheWindowsLanguage) {
    EXPECT_EQ(ExceptionName(0x01), "01 非法功能");
    EXPECT_EQ(ExceptionName(0x02), "02 非法数据地址");
    EXPECT_EQ(ExceptionName(0x03), "03 非法数据值");
    EXPECT_EQ(ExceptionName(0x04), "04 从站设备故障");
    EXPECT_EQ(ExceptionName(0x06), "06 从站设备忙");
    // A code without a name keeps its two hex digits in front of the general text, so it can still
    // be identified.
    EXPECT_EQ(ExceptionName(0x7F), "7F 未知异常");
}

// Every code the core names is named in the window by the core's name: a code added there
// reaches the link statistics and the bus scan without a word here.
TEST(ExceptionNames, EveryCodeOfTheCoresTableByItsName) {
    for (const ExceptionFact& fact : kExceptions) {
        // The length is passed along with the data, so the name does not need a terminating null.
        EXPECT_EQ(ExceptionName(fact.code),
                  QString::fromStdString(FormatHex(fact.code)) + " " +
                      QString::fromUtf8(fact.chinese.data(),
                                        static_cast<qsizetype>(fact.chinese.size())));
        // Catches a table entry whose own name is the text for unknown codes, which the comparison
        // above would accept. int{} makes the message show the code as a number.
        EXPECT_FALSE(ExceptionName(fact.code).contains("未知异常")) << int{fact.code};
    }
}

} // namespace
} // namespace qv::test
