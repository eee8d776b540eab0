/*
 * Polls a simulated sensor end to end: a simulator process on a pseudo-terminal, a ser2net process
 * serving that device over TCP, and a stream opened on ser2net's raw or RFC 2217 address. The
 * fixture starts the chain anew for each test, and its helpers send one register poll and check
 * what comes back. On top of them the tests show that both schemes carry a poll, that a rate set
 * over RFC 2217 changes the far line, and that killing ser2net is reported as a lost line.
 */
#include "crc16.h"
#include "loopback.h"
#include "open_stream.h"
#include "ser2net_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;

// The simulated sensor on a pseudo-terminal, behind Debian's ser2net, reached as a user would.
class BehindSer2net : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
        // without checking it.
        ASSERT_FALSE(test::Ser2netPath().empty())
            << "ser2net is not installed: scripts/install-deps test installs it";
        server_ = std::make_unique<test::Ser2netProcess>(sim_.devicePath());
        ASSERT_TRUE(server_->ok()) << server_->why();
    }

    // The first register of station 2 (the simulator's own address), as a poll asks for it.
    static std::vector<std::uint8_t> Poll() {
        // Station 2, function 3, start register 0, count 1; the check makes it eight bytes.
        std::vector<std::uint8_t> request = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01};
        AppendCrc(request);
        return request;
    }

    // A poll's reply (station, function, one register's two bytes, check), or what came
    // instead within the bound.
    static std::vector<std::uint8_t> Ask(ByteStream& stream, std::chrono::milliseconds bound) {
        EXPECT_EQ(test::WriteToStream(stream, Poll()).status, Status::Done);
        return test::ReadFromStream(stream, kReplyLength, bound).bytes;
    }

    static void ExpectReply(const std::vector<std::uint8_t>& reply) {
        // Ends this helper on a short reply, before the indexing below; the calling test still
        // goes on.
        ASSERT_EQ(reply.size(), kReplyLength);
        EXPECT_EQ(reply[0], 0x02);
        EXPECT_EQ(reply[1], 0x03);
        EXPECT_EQ(reply[2], 0x02);
        EXPECT_TRUE(HasValidCrc(reply));
    }

    // Station, function, byte count, two data bytes and two check bytes: 1 + 1 + 1 + 2 + 2 = 7.
    static constexpr std::size_t kReplyLength = 7;
    // Declared before server_, so destroyed after it: ser2net goes before the device it serves.
    test::SimProcess sim_;
    std::unique_ptr<test::Ser2netProcess> server_;
};

TEST_F(BehindSer2net, PollOverRawTcp) {
    const auto stream = OpenStream(server_->rawWhere(), transport::LineFormat{9600});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    ExpectReply(Ask(*stream, 5s));
}

TEST_F(BehindSer2net, PollOverRfc2217) {
    const auto stream = OpenStream(server_->rfc2217Where(), transport::LineFormat{9600});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    ExpectReply(Ask(*stream, 5s));
}

TEST_F(BehindSer2net, Rfc2217RateReachesTheFarLine) {
    const auto stream = OpenStream(server_->rfc2217Where(), transport::LineFormat{9600});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    ASSERT_EQ(stream->setFormat(transport::LineFormat{19200}).status, Status::Done);
    // The simulator at 9600 hears nothing it can take at 19200, and does not answer.
    EXPECT_TRUE(Ask(*stream, 1s).empty());
    ASSERT_EQ(stream->drain().status, Status::Done);
    ASSERT_EQ(stream->setFormat(transport::LineFormat{9600}).status, Status::Done);
    // Leftovers of the 19200 attempt would count towards the next reply's seven bytes and shift
    // it.
    ASSERT_EQ(stream->discardInput().status, Status::Done);
    ExpectReply(Ask(*stream, 5s));
}

class Ser2netKilled : public BehindSer2net, public testing::WithParamInterface<bool> {};

TEST_P(Ser2netKilled, TheLineIsLost) {
    const bool rfc2217 = GetParam();
    const auto stream = OpenStream(rfc2217 ? server_->rfc2217Where() : server_->rawWhere(),
                                   transport::LineFormat{9600});
    ASSERT_TRUE(stream->isOpen()) << stream->openError();
    // Shows the line worked before the kill, and takes the reply off it so that those bytes cannot
    // end the wait below.
    ExpectReply(Ask(*stream, 5s));
    server_->kill();
    const short events = test::AwaitEvents(*stream, POLLIN, 5s);
    ASSERT_NE(events, 0);
    std::uint8_t buffer[16];
    // The loss may show in the events already or only at the read, which runs only when they don't
    // tell.
    EXPECT_TRUE(stream->isLost(events) || stream->read(buffer).status == Status::Lost);
    // A match at position 0 means the text starts so; the port after it is left open.
    EXPECT_EQ(stream->lostText().rfind("the connection to 127.0.0.1:", 0), 0u)
        << stream->lostText();
}

INSTANTIATE_TEST_SUITE_P(Schemes, Ser2netKilled, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rfc2217" : "RawTcp";
                         });

} // namespace
} // namespace qv::transport
