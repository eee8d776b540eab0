#include "com_port_server.h"
#include "rfc2217_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>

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
    ASSERT_TRUE(stream.open(server.where(), tty::LineFormat{9600, 8, tty::Parity::Even, 1}))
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
    EXPECT_EQ(stream.format()->parity, tty::Parity::Even);
}

TEST(Rfc2217Stream, SetFormatReturnsOnceTheServerAcknowledged) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), tty::LineFormat{9600})) << stream.openError();
    EXPECT_EQ(stream.setFormat(tty::LineFormat{19200}).status, Status::Done);
    // Every setting of the change is there already: the call waited for the answers.
    const auto asked = Asked(server.seen());
    ASSERT_EQ(asked.size(), 8u);
    EXPECT_EQ(asked[4], std::make_pair(Command::SetBaudRate, std::uint32_t{19200}));
    EXPECT_EQ(stream.format()->baud, 19200);
}

TEST(Rfc2217Stream, EveryByteCrossesBothWaysAndIacIsDoubledOnTheWire) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), tty::LineFormat{9600})) << stream.openError();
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
    ASSERT_TRUE(stream.open(server.where(), tty::LineFormat{9600})) << stream.openError();
    server.sendData({0x11, 0x22});
    ASSERT_NE(test::AwaitEvents(stream, POLLIN, kBound), 0);
    EXPECT_EQ(stream.discardInput().status, Status::Done);
    ASSERT_TRUE(server.await(
        [](const auto& seen) {
            return !seen.settings.empty() && seen.settings.back().command == Command::PurgeData;
        },
        kBound));
    EXPECT_EQ(server.seen().settings.back().value, rfc2217::kPurgeReceive);
    server.sendData({0x33});
    EXPECT_EQ(test::ReadFromStream(stream, 2, 300ms).bytes, std::vector<std::uint8_t>{0x33});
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
    EXPECT_FALSE(stream.open(server.where(), tty::LineFormat{9600}));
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
