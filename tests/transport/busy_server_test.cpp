#include "crc16.h"
#include "loopback.h"
#include "open_stream.h"
#include "ser2net_process.h"
#include "tcp_stream.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;

// A serial server serves one client: a second one is turned away with a line of text, which the
// second's open quotes as a busy line, while the first is served on. The servers are Debian's
// ser2net in front of the simulated sensor, which says it at once, and the simulator's own
// listener, which holds the second client for a while first in case the first is leaving. Raw
// TCP listens for the words only briefly after the connect: words that come later are told by
// the read that finds the connection closed.
struct Server {
    const char* name;
    bool ser2net;
    bool rfc2217;
    bool toldAtOpen;
    friend void PrintTo(const Server& row, std::ostream* os) { *os << row.name; }
};

class BusyServer : public testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        if (!GetParam().ser2net) {
            sim_ = std::make_unique<test::SimProcess>(std::vector<std::string>{
                "--listen", GetParam().rfc2217 ? "rfc2217://127.0.0.1:0" : "tcp://127.0.0.1:0"});
            where_ = sim_->devicePath();
            return;
        }
        ASSERT_FALSE(test::Ser2netPath().empty())
            << "ser2net is not installed: scripts/install-deps test installs it";
        sim_ = std::make_unique<test::SimProcess>();
        ser2net_ = std::make_unique<test::Ser2netProcess>(sim_->devicePath());
        ASSERT_TRUE(ser2net_->ok()) << ser2net_->why();
        where_ = GetParam().rfc2217 ? ser2net_->rfc2217Where() : ser2net_->rawWhere();
    }

    // Station 2 (the simulator's own address) answers its first register over `stream`.
    static void ExpectServed(ByteStream& stream) {
        std::vector<std::uint8_t> poll = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01};
        AppendCrc(poll);
        ASSERT_EQ(test::WriteToStream(stream, poll).status, Status::Done);
        const auto reply = test::ReadFromStream(stream, 7, 5s).bytes;
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_EQ(reply[0], 0x02);
        EXPECT_TRUE(HasValidCrc(reply));
    }

    // HOST:PORT of the URL.
    std::string hostPort() const { return where_.substr(where_.find("://") + 3); }

    std::unique_ptr<test::SimProcess> sim_;
    std::unique_ptr<test::Ser2netProcess> ser2net_;
    std::string where_;
};

TEST_P(BusyServer, SecondClientIsToldTheLineIsBusy) {
    const auto first = OpenStream(where_, transport::LineFormat{9600});
    ASSERT_TRUE(first->isOpen()) << first->openError();
    ExpectServed(*first);

    const std::string busy =
        hostPort() + " refused the line: it is busy (the server said: \"Port already in use\")";
    const auto second = OpenStream(where_, transport::LineFormat{9600});
    if (GetParam().toldAtOpen) {
        EXPECT_FALSE(second->isOpen());
        EXPECT_EQ(second->openFailure(), OpenFailure::InUse);
        EXPECT_EQ(second->openError(), busy);
    } else {
        ASSERT_TRUE(second->isOpen()) << second->openError();
        EXPECT_EQ(test::ReadFromStream(*second, 1000, 5s).last, Status::Lost);
        EXPECT_EQ(second->turnedAwayAs(), OpenFailure::InUse);
        EXPECT_EQ(second->lostText(), busy);
    }

    // The first client is served on, and once it left the next is served.
    ExpectServed(*first);
    ASSERT_EQ(first->close().status, Status::Done);
    const auto third = OpenStream(where_, transport::LineFormat{9600});
    ASSERT_TRUE(third->isOpen()) << third->openError();
    ExpectServed(*third);
}

INSTANTIATE_TEST_SUITE_P(Servers, BusyServer,
                         testing::Values(Server{"Ser2netRaw", true, false, true},
                                         Server{"Ser2netRfc2217", true, true, true},
                                         Server{"SimulatorRaw", false, false, false},
                                         Server{"SimulatorRfc2217", false, true, true}),
                         [](const testing::TestParamInfo<Server>& info) {
                             return std::string(info.param.name);
                         });

// What a server says as it closes is quoted, bounded and escaped, and called busy only when it
// says so. Here the words come after the open, and the read that finds the connection closed
// tells them, and what the open would have failed as had they come in time.
struct Parting {
    const char* name;
    std::string said;
    std::string told; // HOST:PORT standing for the listener's
    OpenFailure turnedAwayAs;
    friend void PrintTo(const Parting& row, std::ostream* os) { *os << row.name; }
};

class PartingWords : public testing::TestWithParam<Parting> {};

TEST_P(PartingWords, AreQuotedAsTheServerSaidThem) {
    test::Listener listener("127.0.0.1");
    TcpStream stream;
    ASSERT_TRUE(stream.open("tcp://" + listener.hostPort(), transport::LineFormat{9600}))
        << stream.openError();
    const int server = listener.accept();
    ASSERT_GE(server, 0);
    const std::string& said = GetParam().said;
    EXPECT_EQ(::send(server, said.data(), said.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(said.size()));
    ASSERT_EQ(::close(server), 0);
    EXPECT_EQ(test::ReadFromStream(stream, 1000, 5s).last, Status::Lost);
    std::string told = GetParam().told;
    told.replace(told.find("HOST:PORT"), 9, listener.hostPort());
    EXPECT_EQ(stream.lostText(), told);
    EXPECT_EQ(stream.turnedAwayAs(), GetParam().turnedAwayAs);
}

INSTANTIATE_TEST_SUITE_P(
    Words, PartingWords,
    testing::Values(
        Parting{"Ser2netsBusy", "Port's device already in use\r\n",
                "HOST:PORT refused the line: it is busy (the server said: \"Port's device already "
                "in use\")",
                OpenFailure::InUse},
        Parting{"Busy", "line busy",
                "HOST:PORT refused the line: it is busy (the server said: \"line busy\")",
                OpenFailure::InUse},
        Parting{"NotBusy", "Port disabled\r\n",
                "HOST:PORT refused the line (the server said: \"Port disabled\")",
                OpenFailure::CannotOpen},
        Parting{"Escaped", "in use\r\nby \"x\\y\"\tnow\r\n",
                "HOST:PORT refused the line: it is busy (the server said: \"in use\\r\\nby "
                "\\\"x\\\\y\\\"\\tnow\")",
                OpenFailure::InUse},
        Parting{"Bounded", "in use " + std::string(300, 'x'),
                "HOST:PORT refused the line: it is busy (the server said: \"in use " +
                    std::string(193, 'x') + "...\")",
                OpenFailure::InUse},
        Parting{"BinaryIsTheLine", std::string("\x02\x03\x02\x00\x07\xfc\x46", 7),
                "the connection to HOST:PORT was lost", OpenFailure::None},
        Parting{"ControlBytesAreNotText", "in use\x01", "the connection to HOST:PORT was lost",
                OpenFailure::None}),
    [](const testing::TestParamInfo<Parting>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::transport
