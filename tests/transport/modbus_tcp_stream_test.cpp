/*
 * Drives a ModbusTcpStream against a loopback socket on which the test itself plays the gateway.
 * The program's side speaks serial frames, with unit address and CRC; the socket's side carries
 * the same content behind a MODBUS TCP header, without a CRC. A typical test writes a request to
 * the stream, reads what arrived at the socket, sends an answer back and checks what the stream
 * then gives. The request has to come first, because only an answer with the awaited transaction
 * and unit is passed on. Two counters, bytesNotCarried and repliesDropped, account for what is
 * swallowed in either direction.
 */
#include "crc16.h"
#include "loopback.h"
#include "modbus_tcp_stream.h"
#include "open_stream.h"
#include "requests.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using test::Listener;
using Bytes = std::vector<std::uint8_t>;

// The wait for something that is expected to come, generous so that a loaded machine does not fail
// the test.
constexpr auto kBound = 5s;
// Long enough for bytes on loopback to arrive, for the checks that nothing more came.
constexpr auto kQuiet = 200ms;

// A stream connected to a listener of the test, which plays the gateway by hand.
struct Gateway {
    // Connecting before accepting works in one thread because the kernel completes the connection
    // while it sits in the listener's queue. EXPECT is used because ASSERT returns from the
    // function, which a constructor does not allow; a failed open is thus reported and the test
    // runs on.
    Gateway() {
        EXPECT_TRUE(stream.open("modbus-tcp://" + listener.hostPort(), LineFormat{9600}))
            << stream.openError();
        server = listener.accept();
    }
    ~Gateway() {
        if (server >= 0) {
            ::close(server);
        }
    }
    Listener listener;
    ModbusTcpStream stream;
    // The accepted socket, owned by this struct. A test that closes it itself must set it back to
    // -1, or the destructor closes the number a second time.
    int server = -1;
};

// Builds the serial form in which the stream is expected to hand over a reply.
Bytes WithCrc(Bytes frame) {
    AppendCrc(frame);
    return frame;
}

// Builds an answer as it travels over TCP. The length counts the unit and the PDU: for the four
// bytes of kWindPdu it is 5, and the whole frame has 11 bytes. Its high byte is fixed at 0, so the
// PDU must stay below 255 bytes.
Bytes Answer(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
    Bytes frame{static_cast<std::uint8_t>(transaction >> 8),
                static_cast<std::uint8_t>(transaction & 0xFF),
                0,
                0,
                0,
                static_cast<std::uint8_t>(pdu.size() + 1),
                unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

const Bytes kWindPdu{0x03, 0x02, 0x00, 0x4D};

TEST(ModbusTcpStream, PollGoesOutAsOneRequestWithoutItsTrailingZero) {
    Gateway g;
    const Request poll = PollRequest(2, 3, 0, 1);
    ASSERT_EQ(poll.frame.size(), 9u);
    ASSERT_EQ(test::WriteToStream(g.stream, poll.frame).status, Status::Done);
    // Asks for one byte more than the 12 expected, so that a trailing zero sent along would show
    // up.
    EXPECT_EQ(test::ReadFromSocket(g.server, 13, kQuiet),
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01}));
    // The frame's 9 bytes are 6 that are carried, 2 of CRC and the zero. The CRC is not counted
    // here, so the zero alone makes 1.
    EXPECT_EQ(g.stream.bytesNotCarried(), 1u);

    ASSERT_TRUE(test::WriteToSocket(g.server, Answer(1, 2, kWindPdu)));
    const test::Received got = test::ReadFromStream(g.stream, 7, kBound);
    EXPECT_EQ(got.bytes, WithCrc({0x02, 0x03, 0x02, 0x00, 0x4D}));
}

// No answer is sent between the requests, so the number must advance with each write, not with
// each reply.
TEST(ModbusTcpStream, EachRequestTakesTheNextTransaction) {
    Gateway g;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(test::WriteToStream(g.stream, DeviceInfoRequest(7).frame).status, Status::Done);
        const Bytes sent = test::ReadFromSocket(g.server, 12, kBound);
        ASSERT_EQ(sent.size(), 12u);
        EXPECT_EQ(sent[1], n);
        EXPECT_EQ(sent[6], 7); // the unit is the frame's address
        EXPECT_EQ(sent[7], 0x26);
    }
}

// What the gateway sends back after a request at unit 2 (transaction 1), and what the stream
// then reads: only the answer to that request, whole, is a reply.
struct AnswerCase {
    const char* name;
    std::vector<Bytes> pieces; // sent one after another
    Bytes read;                // what the stream gives, empty: nothing
    std::uint64_t dropped;
};

class ModbusTcpAnswers : public testing::TestWithParam<AnswerCase> {};

// Reads after every piece, so the stream meets the pieces one at a time and has to keep a partial
// frame between reads.
TEST_P(ModbusTcpAnswers, OnlyTheAwaitedAnswerIsRead) {
    const AnswerCase& c = GetParam();
    Gateway g;
    ASSERT_EQ(test::WriteToStream(g.stream, PollRequest(2, 3, 0, 1).frame).status, Status::Done);
    ASSERT_EQ(test::ReadFromSocket(g.server, 12, kBound).size(), 12u);
    test::Received got;
    for (const Bytes& piece : c.pieces) {
        ASSERT_TRUE(test::WriteToSocket(g.server, piece));
        // 64 is more than any case yields, so surplus bytes would be collected and fail the
        // comparison.
        const test::Received more = test::ReadFromStream(g.stream, 64, kQuiet);
        got.bytes.insert(got.bytes.end(), more.bytes.begin(), more.bytes.end());
    }
    EXPECT_EQ(got.bytes, c.read);
    EXPECT_EQ(g.stream.repliesDropped(), c.dropped);
}

const Bytes kGood = WithCrc({0x02, 0x03, 0x02, 0x00, 0x4D});
const Bytes kAnswer = Answer(1, 2, kWindPdu);

// The bytes from `from` up to but not including `to`, which must not exceed the size.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Puts two frames into one write, so that the stream can find both in a single read.
Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// InThreePieces cuts inside the header and again just after the function code. FromAnotherUnitOnly
// has the right transaction, which is not enough. In Twice the first copy ends the wait, so the
// second is dropped. A length of 0x0100 is 256, above the 254 of a unit and the longest PDU, and
// the good answer joined to it is lost too, yet only 1 is counted. GoodAfterABadHeaderAlone sends
// the good answer in a later piece, and there it is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModbusTcpAnswers,
    testing::Values(
        AnswerCase{"Whole", {kAnswer}, kGood, 0},
        AnswerCase{"InThreePieces",
                   {Part(kAnswer, 0, 3), Part(kAnswer, 3, 8), Part(kAnswer, 8, 11)},
                   kGood,
                   0},
        AnswerCase{
            "AfterAnEarlierTransactions", {Joined(Answer(0, 2, kWindPdu), kAnswer)}, kGood, 1},
        AnswerCase{"FromAnotherUnitOnly", {Answer(1, 3, kWindPdu)}, {}, 1},
        AnswerCase{"Twice", {Joined(kAnswer, kAnswer)}, kGood, 1},
        AnswerCase{"AnException", {Answer(1, 2, {0x83, 0x0B})}, WithCrc({0x02, 0x83, 0x0B}), 0},
        // A length beyond the longest PDU: the frames' edges are lost, and what came with it.
        AnswerCase{"LengthBeyondTheLongest",
                   {Joined({0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02}, kAnswer)},
                   {},
                   1},
        AnswerCase{"LengthTooShort", {{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}}, {}, 1},
        AnswerCase{
            "AnotherProtocol", {{0x00, 0x01, 0x00, 0x07, 0x00, 0x03, 0x02, 0x83, 0x0B}}, {}, 1},
        AnswerCase{"GoodAfterABadHeaderAlone",
                   {{0x00, 0x01, 0x12, 0x34, 0x00, 0x03, 0x02}, kAnswer},
                   kGood,
                   1}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(ModbusTcpStream, WriteOfNoWholeRequestSendsNothing) {
    Gateway g;
    Bytes badCrc = PollRequest(2, 3, 0, 1).frame;
    // Index 6 is the first CRC byte of the request; flipping all its bits guarantees a mismatch.
    badCrc[6] ^= 0xFF;
    const Bytes halfRequest = Part(PollRequest(2, 3, 0, 1).frame, 0, 5);
    for (const Bytes& bytes : {badCrc, halfRequest, Bytes{0x00}}) {
        // The write still reports Done: such bytes are taken and counted, 9 + 5 + 1 = 15 in all,
        // but not sent.
        EXPECT_EQ(test::WriteToStream(g.stream, bytes).status, Status::Done);
    }
    EXPECT_TRUE(test::ReadFromSocket(g.server, 1, kQuiet).empty());
    EXPECT_EQ(g.stream.bytesNotCarried(), badCrc.size() + halfRequest.size() + 1);
}

TEST(ModbusTcpStream, DiscardDropsStaleAnswersAndKeepsTheFramesEdges) {
    Gateway g;
    ASSERT_EQ(test::WriteToStream(g.stream, PollRequest(2, 3, 0, 1).frame).status, Status::Done);
    ASSERT_EQ(test::ReadFromSocket(g.server, 12, kBound).size(), 12u);
    // Half of the first answer has come when the program gives it up and asks again.
    ASSERT_TRUE(test::WriteToSocket(g.server, Part(kAnswer, 0, 6)));
    // Waits until the half answer has arrived; otherwise the discard could run on an empty socket
    // and prove nothing.
    ASSERT_NE(test::AwaitEvents(g.stream, POLLIN, kBound), 0);
    // The six bytes dropped here end with the length field, 5. The stream must remember that five
    // more bytes belong to this frame, or it would take them for the start of the next header.
    EXPECT_EQ(g.stream.discardInput().status, Status::Done);
    ASSERT_EQ(test::WriteToStream(g.stream, PollRequest(2, 3, 0, 1).frame).status, Status::Done);
    ASSERT_EQ(test::ReadFromSocket(g.server, 12, kBound).size(), 12u);
    // The first answer's rest, then the second's: only the second is a reply.
    ASSERT_TRUE(test::WriteToSocket(g.server, Joined(Part(kAnswer, 6, kAnswer.size()),
                                                     Answer(2, 2, {0x03, 0x02, 0x00, 0x09}))));
    const test::Received got = test::ReadFromStream(g.stream, 7, kBound);
    // The data differs from the first answer's, 0x09 against 0x4D, so the two replies cannot be
    // confused.
    EXPECT_EQ(got.bytes, WithCrc({0x02, 0x03, 0x02, 0x00, 0x09}));
    EXPECT_EQ(g.stream.repliesDropped(), 1u);
}

TEST(ModbusTcpStream, GatewayThatClosesMakesTheLineLost) {
    Gateway g;
    ::close(g.server);
    // Keeps the destructor from closing this descriptor again.
    g.server = -1;
    const test::Received got = test::ReadFromStream(g.stream, 1, kBound);
    EXPECT_EQ(got.last, Status::Lost);
    EXPECT_NE(g.stream.lostText().find(g.listener.hostPort()), std::string::npos)
        << g.stream.lostText();
}

// The listener never accepts, as a queued connection is enough for the open. The rate of 4800 is
// kept and reported by format(), though setsLineRate() says that the stream does not apply it.
TEST(ModbusTcpStream, OpenedByItsUrlAndSetsNoLineRate) {
    Listener listener;
    const std::unique_ptr<ByteStream> stream =
        OpenStream("modbus-tcp://" + listener.hostPort(), LineFormat{4800});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    EXPECT_NE(dynamic_cast<ModbusTcpStream*>(stream.get()), nullptr);
    EXPECT_FALSE(stream->setsLineRate());
    EXPECT_NE(stream->roundTrip(), nullptr);
    EXPECT_EQ(stream->format()->baud, 4800);
}

} // namespace
} // namespace qv::transport
