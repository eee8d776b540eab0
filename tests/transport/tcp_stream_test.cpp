#include "com_port_server.h"
#include "loopback.h"
#include "tcp_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using test::Listener;

constexpr auto kBound = 5s;

// A stream connected to a listener of the test, and the server's end of the connection.
struct Connected {
    explicit Connected(const std::string& address = "127.0.0.1") : listener(address) {}
    ~Connected() {
        if (server >= 0) {
            ::close(server);
        }
    }
    bool connect() {
        if (!stream.open("tcp://" + listener.hostPort(), transport::LineFormat{9600})) {
            return false;
        }
        server = listener.accept();
        return server >= 0;
    }
    void closeServer() {
        ::close(server);
        server = -1;
    }
    Listener listener;
    TcpStream stream;
    int server = -1;
};

const std::vector<std::uint8_t> kEveryByte = [] {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}();

TEST(TcpStream, BytesCrossBothWaysUnchanged) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    EXPECT_TRUE(c.stream.isOpen());
    EXPECT_EQ(c.stream.where(), "tcp://" + c.listener.hostPort());

    EXPECT_EQ(test::WriteToStream(c.stream, kEveryByte).status, Status::Done);
    EXPECT_EQ(test::ReadFromSocket(c.server, kEveryByte.size(), kBound), kEveryByte);

    ASSERT_TRUE(test::WriteToSocket(c.server, kEveryByte));
    const test::Received got = test::ReadFromStream(c.stream, kEveryByte.size(), kBound);
    EXPECT_EQ(got.bytes, kEveryByte);
    EXPECT_EQ(c.stream.close().status, Status::Done);
    EXPECT_FALSE(c.stream.isOpen());
}

TEST(TcpStream, EmptyConnectionReadsAsNotNow) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    std::uint8_t buffer[16];
    EXPECT_EQ(c.stream.read(buffer).status, Status::NotNow);
}

TEST(TcpStream, ServerThatClosesMakesTheLineLost) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    ASSERT_TRUE(test::WriteToSocket(c.server, {0x01, 0x02}));
    c.closeServer();
    // What the server sent before it closed still comes first.
    const test::Received got = test::ReadFromStream(c.stream, 3, kBound);
    EXPECT_EQ(got.bytes, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(got.last, Status::Lost);
    EXPECT_EQ(c.stream.lostText(), "the connection to " + c.listener.hostPort() + " was lost");
}

TEST(TcpStream, ResetIsSeenByTheWaitAndTheRead) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(c.server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    c.closeServer();
    // A wait for bytes alone already says the line is gone.
    EXPECT_TRUE(c.stream.isLost(test::AwaitEvents(c.stream, POLLIN, kBound)));
    std::uint8_t buffer[16];
    const Result got = c.stream.read(buffer);
    EXPECT_EQ(got.status, Status::Lost);
    EXPECT_EQ(got.error, ECONNRESET);
}

TEST(TcpStream, WriteToAClosedServerIsLostWithoutSigpipe) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    c.closeServer();
    // The first bytes still leave; the server's system answers them with a reset, after which
    // a write fails with EPIPE. A SIGPIPE would end this test's process here.
    Result written;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    do {
        written = c.stream.write(kEveryByte);
        if (written.status == Status::Done) {
            test::AwaitEvents(c.stream, 0, 50ms);
        }
    } while (written.status == Status::Done && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(written.status, Status::Lost);
    EXPECT_TRUE(written.error == EPIPE || written.error == ECONNRESET) << written.error;
}

TEST(TcpStream, Ipv6Literal) {
    Connected c("::1");
    if (!c.listener.ok()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    EXPECT_EQ(c.listener.hostPort().substr(0, 6), "[::1]:");
    EXPECT_EQ(c.stream.connectedAddress(), c.listener.hostPort());
    ASSERT_TRUE(test::WriteToSocket(c.server, {0x7e}));
    EXPECT_EQ(test::ReadFromStream(c.stream, 1, kBound).bytes, std::vector<std::uint8_t>{0x7e});
}

TEST(TcpStream, FormatIsRecordedNotSetOnTheFarLine) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    EXPECT_FALSE(c.stream.setsLineRate());
    EXPECT_GT(c.stream.replyAllowance(), 0ms);
    EXPECT_EQ(c.stream.format()->baud, 9600);
    EXPECT_EQ(c.stream.setFormat(transport::LineFormat{19200}).status, Status::Done);
    EXPECT_EQ(c.stream.format()->baud, 19200);
    EXPECT_EQ(c.stream.setFormat(transport::LineFormat{0}).error, EINVAL);
    EXPECT_EQ(c.stream.formatProblem(),
              "the rate 0 asked of " + c.listener.hostPort() + " is not a rate");
    // Nothing went to the server: raw TCP has no way to say it. The first byte it gets is the
    // next one written.
    ASSERT_EQ(test::WriteToStream(c.stream, {0x5a}).status, Status::Done);
    EXPECT_EQ(test::ReadFromSocket(c.server, 1, kBound), std::vector<std::uint8_t>{0x5a});
}

TEST(TcpStream, DrainWaitsForTheServerToHaveEverything) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    const std::vector<std::uint8_t> request(64, 0x55);
    ASSERT_EQ(test::WriteToStream(c.stream, request).status, Status::Done);
    EXPECT_EQ(c.stream.drain().status, Status::Done);
    // Drained means received by the server's system: it reads at once, without waiting.
    std::uint8_t buffer[128];
    EXPECT_EQ(::recv(c.server, buffer, sizeof buffer, MSG_DONTWAIT), 64);
}

TEST(TcpStream, DiscardInputDropsWhatCameBefore) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    ASSERT_TRUE(test::WriteToSocket(c.server, {0xaa, 0xbb}));
    ASSERT_NE(test::AwaitEvents(c.stream, POLLIN, kBound), 0);
    EXPECT_EQ(c.stream.discardInput().status, Status::Done);
    ASSERT_TRUE(test::WriteToSocket(c.server, {0xcc}));
    // The first byte that comes is the new one: the old ones were dropped.
    EXPECT_EQ(test::ReadFromStream(c.stream, 1, kBound).bytes, std::vector<std::uint8_t>{0xcc});
}

// The address the open reached, as an address and port, whatever name the user gave.
TEST(TcpStream, NamesTheAddressItReached) {
    Connected c;
    ASSERT_TRUE(c.connect()) << c.stream.openError();
    EXPECT_EQ(c.stream.connectedAddress(), c.listener.hostPort());
    const std::string byName = "tcp://localhost:" + std::to_string(c.listener.port());
    TcpStream named;
    ASSERT_TRUE(named.open(byName, transport::LineFormat{9600})) << named.openError();
    EXPECT_EQ(named.connectedAddress(), c.listener.hostPort());
    EXPECT_EQ(named.close().status, Status::Done);
    EXPECT_EQ(named.connectedAddress(), "");
}

// tcp://127.000.000.010 is 127.0.0.10, as it shows: the resolver alone reads it as 127.0.0.8,
// another device. Both listen on the same port; only the one the user meant may be reached.
TEST(TcpStream, ZeroPaddedAddressReachesTheAddressItShows) {
    Listener meant("127.0.0.10");
    ASSERT_TRUE(meant.ok()) << "127.0.0.10 cannot be bound";
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(meant.port());
    a.sin_addr.s_addr = htonl(0x7f000008); // 127.0.0.8
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(other, 8), 0);

    const std::string port = std::to_string(meant.port());
    TcpStream stream;
    ASSERT_TRUE(stream.open("tcp://127.000.000.010:" + port, transport::LineFormat{9600}))
        << stream.openError();
    EXPECT_EQ(stream.connectedAddress(), "127.0.0.10:" + port);
    const int served = meant.accept(kBound);
    EXPECT_GE(served, 0) << "127.0.0.10 was not reached";
    pollfd p{other, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "127.0.0.8 was reached";
    if (served >= 0) {
        ::close(served);
    }
    ::close(other);
}

// A server that takes the connection and then stops reading, into a small buffer: what was
// written never drains, and the wait for it ends at its bound (the bytes' time on the line plus
// the margin the stream was given) with ETIMEDOUT.
TEST(TcpStream, DrainEndsAtItsBoundWhenTheServerStopsReading) {
    test::ComPortServer server(test::ComPortServer::Answer::Silent);
    server.useSmallReceiveBuffer();
    server.stopReading();
    TcpStream stream(kOpenBound, 200ms);
    // A fast line, so that the bytes' own time on it stays small against the margin.
    ASSERT_TRUE(stream.open("tcp://" + server.hostPort(), transport::LineFormat{4000000}))
        << stream.openError();
    // 64 KiB: far beyond what the server's buffer takes, little time on the line.
    const std::vector<std::uint8_t> piece(4096, 0x55);
    std::size_t queued = 0;
    for (Result written; queued < 64 * 1024 && written.status == Status::Done;
         queued += written.bytes) {
        written = stream.write(piece);
    }
    ASSERT_GT(queued, 0u);
    const Result drained = stream.drain();
    EXPECT_EQ(drained.status, Status::Failed);
    EXPECT_EQ(drained.error, ETIMEDOUT);
}

// Each way an open fails: the kind, and the sentence that names what was asked for. UNHEARD
// stands for a port that is bound and does not listen (a connection to it is refused), FULL for
// a listener whose queue is full (the system drops the attempt unanswered, as a host that is
// down does).
struct OpenFailureRow {
    const char* name;
    std::string where;
    std::string expected; // how the open error starts
};

std::string Filled(std::string text, const std::string& unheard, const std::string& full) {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"UNHEARD", unheard},
                                       std::pair<std::string, std::string>{"FULL", full}}) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

class TcpStreamOpenFails : public testing::TestWithParam<OpenFailureRow> {};

TEST_P(TcpStreamOpenFails, WithAClearSentence) {
    const OpenFailureRow& row = GetParam();
    const int unheard = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(unheard, reinterpret_cast<sockaddr*>(&a), size), 0);
    ASSERT_EQ(::getsockname(unheard, reinterpret_cast<sockaddr*>(&a), &size), 0);
    // A backlog of 0 holds one connection; it is taken here.
    Listener full("127.0.0.1", 0);
    TcpStream occupant(200ms);
    ASSERT_TRUE(occupant.open("tcp://" + full.hostPort(), {})) << occupant.openError();

    const std::string unheardHostPort = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string where = Filled(row.where, unheardHostPort, full.hostPort());
    const std::string expected = Filled(row.expected, unheardHostPort, full.hostPort());

    TcpStream stream(200ms);
    EXPECT_FALSE(stream.open(where, {}));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.fd(), -1);
    EXPECT_EQ(stream.openFailure(), OpenFailure::CannotOpen);
    EXPECT_EQ(stream.openError().substr(0, expected.size()), expected) << stream.openError();
    EXPECT_EQ(stream.where(), where);
    ::close(unheard);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TcpStreamOpenFails,
    testing::Values(OpenFailureRow{"Refused", "tcp://UNHEARD",
                                   "the connection to UNHEARD was refused"},
                    OpenFailureRow{"NoAnswer", "tcp://FULL", "FULL did not answer within 200 ms"},
                    OpenFailureRow{"UnknownHost", "tcp://no-such-host.invalid:4001",
                                   "the host no-such-host.invalid is not known: "},
                    OpenFailureRow{"OtherScheme", "rfc2217://127.0.0.1:4001",
                                   "a server must be named as tcp://HOST:PORT here (got "
                                   "'rfc2217://127.0.0.1:4001')"},
                    OpenFailureRow{"NoPort", "tcp://127.0.0.1",
                                   "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT "
                                   "or modbus-tcp://HOST[:PORT] (got "
                                   "'tcp://127.0.0.1')"}),
    [](const testing::TestParamInfo<OpenFailureRow>& info) { return info.param.name; });

} // namespace
} // namespace qv::transport
