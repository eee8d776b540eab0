#include "com_port_server.h"
#include "delay_relay.h"
#include "rfc2217_stream.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using rfc2217::Command;
using test::ComPortServer;

constexpr auto kBound = 5s;

std::vector<std::pair<Command, std::uint32_t>> Asked(const ComPortServer::Seen& seen) {
    std::vector<std::pair<Command, std::uint32_t>> asked;
    for (const rfc2217::Setting& s : seen.settings) {
        asked.emplace_back(s.command, s.value);
    }
    return asked;
}

TEST(Rfc2217Stream, OpenSetsTheServersLineAndWaitsForItsAnswers) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(
        stream.open(server.where(), transport::LineFormat{9600, 8, transport::Parity::Even, 1}))
        << stream.openError();
    EXPECT_TRUE(stream.isOpen());
    EXPECT_TRUE(stream.setsLineRate());
    EXPECT_GT(stream.replyAllowance(), 0ms);
    // The option's own numbering: even parity is 3, one stop bit 1.
    EXPECT_EQ(Asked(server.seen()),
              (std::vector<std::pair<Command, std::uint32_t>>{{Command::SetBaudRate, 9600},
                                                              {Command::SetDataSize, 8},
                                                              {Command::SetParity, 3},
                                                              {Command::SetStopSize, 1}}));
    EXPECT_EQ(stream.format()->baud, 9600);
    EXPECT_EQ(stream.format()->parity, transport::Parity::Even);
}

TEST(Rfc2217Stream, SetFormatReturnsOnceTheServerAcknowledged) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    EXPECT_EQ(stream.setFormat(transport::LineFormat{19200}).status, Status::Done);
    // Every setting of the change is there already: the call waited for the answers.
    const auto asked = Asked(server.seen());
    ASSERT_EQ(asked.size(), 8u);
    EXPECT_EQ(asked[4], std::make_pair(Command::SetBaudRate, std::uint32_t{19200}));
    EXPECT_EQ(stream.format()->baud, 19200);
}

TEST(Rfc2217Stream, EveryByteCrossesBothWaysAndIacIsDoubledOnTheWire) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    // 0xFF (IAC) and the CR NUL and CR LF pairs that Telnet's text mode would change.
    std::vector<std::uint8_t> bytes = {0xff, 0x0d, 0x00, 0x0d, 0x0a, 0xff, 0xff, 0x01};
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    const std::size_t wireBefore = server.seen().wire.size();
    ASSERT_EQ(test::WriteToStream(stream, bytes).status, Status::Done);
    ASSERT_TRUE(
        server.await([&](const auto& seen) { return seen.data.size() >= bytes.size(); }, kBound));
    const ComPortServer::Seen seen = server.seen();
    EXPECT_EQ(seen.data, bytes);
    const std::vector<std::uint8_t> wire(seen.wire.begin() + static_cast<long>(wireBefore),
                                         seen.wire.end());
    const std::vector<std::uint8_t> doubled = {0xff, 0xff, 0x0d, 0x00};
    EXPECT_NE(std::search(wire.begin(), wire.end(), doubled.begin(), doubled.end()), wire.end());
    EXPECT_EQ(wire.size(), bytes.size() + 4); // four 0xFF, each doubled

    server.sendData(bytes);
    EXPECT_EQ(test::ReadFromStream(stream, bytes.size(), kBound).bytes, bytes);
}

TEST(Rfc2217Stream, DiscardInputDropsWhatCameAndAsksTheServerToPurge) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    server.sendData({0x11, 0x22});
    ASSERT_NE(test::AwaitEvents(stream, POLLIN, kBound), 0);
    EXPECT_EQ(stream.discardInput().status, Status::Done);
    ASSERT_TRUE(server.await(
        [](const auto& seen) {
            return !seen.settings.empty() && seen.settings.back().command == Command::PurgeData;
        },
        kBound));
    // PURGE-DATA (12) of the server's receive buffer (1), as RFC 2217 numbers them.
    const std::vector<std::uint8_t> wire = server.seen().wire;
    const std::vector<std::uint8_t> purge = {0xff, 0xfa, 44, 12, 1, 0xff, 0xf0};
    EXPECT_NE(std::search(wire.begin(), wire.end(), purge.begin(), purge.end()), wire.end());
    server.sendData({0x33});
    // The first byte that comes is the new one: the old ones were dropped.
    EXPECT_EQ(test::ReadFromStream(stream, 1, kBound).bytes, std::vector<std::uint8_t>{0x33});
}

// What goes on the wire for each format, written out from RFC 2217's table (IAC SB 44 ... IAC
// SE; SET-BAUDRATE 1 with four bytes in network order, SET-DATASIZE 2, SET-PARITY 3 with NONE 1
// ODD 2 EVEN 3 MARK 4 SPACE 5, SET-STOPSIZE 4 with 1 or 2), not decoded with the code's own
// numbers.
struct WireRow {
    const char* name;
    transport::LineFormat format;
    std::vector<std::uint8_t> settings; // the four settings, in order, as on the wire
};

class OpenSendsOnTheWire : public testing::TestWithParam<WireRow> {};

TEST_P(OpenSendsOnTheWire, AreRfc2217sCodes) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), GetParam().format)) << stream.openError();
    const std::vector<std::uint8_t> wire = server.seen().wire;
    const std::vector<std::uint8_t>& expected = GetParam().settings;
    EXPECT_NE(std::search(wire.begin(), wire.end(), expected.begin(), expected.end()), wire.end())
        << testing::PrintToString(wire);
}

std::vector<std::uint8_t> Wire(std::initializer_list<std::vector<std::uint8_t>> payloads) {
    std::vector<std::uint8_t> wire;
    for (const auto& payload : payloads) {
        wire.insert(wire.end(), {0xff, 0xfa, 44});
        wire.insert(wire.end(), payload.begin(), payload.end());
        wire.insert(wire.end(), {0xff, 0xf0});
    }
    return wire;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenSendsOnTheWire,
    testing::Values(WireRow{"Even9600",
                            {9600, 8, transport::Parity::Even, 1},
                            Wire({{1, 0x00, 0x00, 0x25, 0x80}, {2, 8}, {3, 3}, {4, 1}})},
                    WireRow{"None19200TwoStops",
                            {19200, 8, transport::Parity::None, 2},
                            Wire({{1, 0x00, 0x00, 0x4b, 0x00}, {2, 8}, {3, 1}, {4, 2}})},
                    WireRow{"Odd2400SevenBits",
                            {2400, 7, transport::Parity::Odd, 1},
                            Wire({{1, 0x00, 0x00, 0x09, 0x60}, {2, 7}, {3, 2}, {4, 1}})},
                    WireRow{"Mark4800",
                            {4800, 8, transport::Parity::Mark, 1},
                            Wire({{1, 0x00, 0x00, 0x12, 0xc0}, {2, 8}, {3, 4}, {4, 1}})},
                    WireRow{"Space115200",
                            {115200, 8, transport::Parity::Space, 1},
                            Wire({{1, 0x00, 0x01, 0xc2, 0x00}, {2, 8}, {3, 5}, {4, 1}})},
                    // A rate whose bytes hold 0xFF: doubled inside the subnegotiation.
                    WireRow{
                        "RateWithFF",
                        {131071, 8, transport::Parity::None, 1},
                        Wire({{1, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff}, {2, 8}, {3, 1}, {4, 1}})}),
    [](const testing::TestParamInfo<WireRow>& info) { return std::string(info.param.name); });

// A server whose acknowledgements lag one setting behind: the open goes well, the change of
// format fails, and the stream says why in the open's words.
TEST(Rfc2217Stream, FormatProblemSaysWhatTheServerSet) {
    ComPortServer server(ComPortServer::Answer::LagsBehind);
    Rfc2217Stream stream(kOpenBound, 300ms);
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    EXPECT_EQ(stream.formatProblem(), "");
    const Result set = stream.setFormat(transport::LineFormat{4800});
    EXPECT_EQ(set.status, Status::Failed);
    EXPECT_EQ(set.error, EINVAL);
    EXPECT_EQ(stream.formatProblem(),
              server.hostPort() + " set the rate to 9600 where the rate 4800 was asked");
    EXPECT_EQ(stream.format()->baud, 9600);
    EXPECT_EQ(stream.connectedAddress(), server.hostPort());
}

// A server that set the line up and then stops reading, into a small buffer: what was written
// never drains, and the drain ends at its bound with ETIMEDOUT, whether the bytes wait in the
// stream for room in the socket (the answer bound) or in the socket's own queue (their time on
// the line plus the margin the stream was given).
TEST(Rfc2217Stream, DrainEndsAtItsBoundWhenTheServerStopsReading) {
    ComPortServer server;
    server.useSmallReceiveBuffer();
    Rfc2217Stream stream(kOpenBound, 300ms, 200ms);
    // A fast line, so that the bytes' own time on it stays small against the bounds.
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{4000000})) << stream.openError();
    server.stopReading();
    // A small send buffer of this side too, so that the stream soon holds what the socket does
    // not take.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(stream.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::vector<std::uint8_t> piece(4096, 0x55);
    Result written;
    do {
        written = stream.write(piece);
    } while (written.status == Status::Done);
    ASSERT_EQ(written.status, Status::NotNow);
    const Result drained = stream.drain();
    EXPECT_EQ(drained.status, Status::Failed);
    EXPECT_EQ(drained.error, ETIMEDOUT);
}

// A server that does not do its part: the open fails within the bound, naming the server and
// what it did not do.
struct SetUpFailureRow {
    const char* name;
    ComPortServer::Answer answer;
    std::string expected; // after HOST:PORT
};

class Rfc2217OpenFails : public testing::TestWithParam<SetUpFailureRow> {};

TEST_P(Rfc2217OpenFails, NamingTheServerAndTheSetting) {
    ComPortServer server(GetParam().answer);
    Rfc2217Stream stream(kOpenBound, 300ms);
    EXPECT_FALSE(stream.open(server.where(), transport::LineFormat{9600}));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.fd(), -1);
    EXPECT_EQ(stream.openFailure(), OpenFailure::CannotSetUp);
    EXPECT_EQ(stream.openError(), server.hostPort() + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Rfc2217OpenFails,
    testing::Values(
        SetUpFailureRow{"Silent", ComPortServer::Answer::Silent,
                        " did not agree to the COM-PORT-OPTION (RFC 2217) within 300 ms"},
        SetUpFailureRow{"NoAnswers", ComPortServer::Answer::NoAnswers,
                        " did not acknowledge the rate 9600 within 300 ms"},
        SetUpFailureRow{"OtherRate", ComPortServer::Answer::OtherRate,
                        " set the rate to 19200 where the rate 9600 was asked"},
        SetUpFailureRow{"Refuses", ComPortServer::Answer::Refuses,
                        " did not agree to the COM-PORT-OPTION (RFC 2217) within 300 ms"}),
    [](const testing::TestParamInfo<SetUpFailureRow>& info) { return info.param.name; });

} // namespace
} // namespace qv::transport

namespace qv::transport {
namespace {

// Requests that bring nothing back make the stream ask the server for its line's rate (to tell
// a silent bus from a vanished server). Over a network with a round trip, a change of rate can
// follow before that answer is back: the answer, the old rate, comes first and must not be taken
// for the new one's acknowledgement (the server answers in order, and the change waits for the
// answers to all of its settings).
TEST(Rfc2217StreamQuestions, AnOpenQuestionOfTheRateIsNotTakenForTheNewRatesAnswer) {
    test::SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--address", "7"});
    const std::string direct = sim.devicePath();
    test::DelayRelay::Profile profile;
    profile.oneWay = 100ms;
    test::DelayRelay relay(direct.substr(direct.find("://") + 3), profile);
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open("rfc2217://" + relay.hostPort(), transport::LineFormat{9600}))
        << stream.openError();
    // Polls of an address nobody has: the third asks the server for its rate.
    const std::vector<std::uint8_t> poll{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39};
    for (int i = 0; i < kSilentWritesBeforeQuestion; ++i) {
        ASSERT_EQ(stream.write(poll).status, Status::Done);
    }
    const Result set = stream.setFormat(transport::LineFormat{4800});
    EXPECT_EQ(set.status, Status::Done) << stream.formatProblem();
    EXPECT_EQ(stream.format()->baud, 4800);
}

} // namespace
} // namespace qv::transport
