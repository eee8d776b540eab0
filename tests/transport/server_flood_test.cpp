#include "com_port_server.h"
#include "rfc2217_stream.h"
#include "tcp_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

// Servers that send without end, as a wrong port, a broken server or a hostile network makes
// them: a read and a discard each end within a bound, keep nothing beyond it, and a Telnet fault
// of the server ends the line with a sentence that says what it was.
namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ComPortServer;

// How long one read or one discard may take against a server that never stops: each is one
// bounded piece of work, a few milliseconds even on a slow machine; a second is generous.
constexpr auto kCallBound = 1s;

// Runs `call` on a thread of its own; true when it returned within `bound`. Otherwise `release`
// ends what holds it (the server cuts the connection), the thread is joined, and false.
bool ReturnsWithin(std::chrono::milliseconds bound, const std::function<void()>& call,
                   const std::function<void()>& release) {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread caller([&] {
        call();
        const std::lock_guard lock(mutex);
        done = true;
        returned.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        inTime = returned.wait_for(lock, bound, [&] { return done; });
    }
    if (!inTime) {
        release();
    }
    caller.join();
    return inTime;
}

Bytes Sub(Bytes payload) {
    Bytes wire = {0xff, 0xfa, 44};
    wire.insert(wire.end(), payload.begin(), payload.end());
    wire.insert(wire.end(), {0xff, 0xf0});
    return wire;
}

// One copy of what each flood sends over and over: large, so that the server fills the
// connection faster than the client empties it, as a server on a fast network does.
constexpr std::size_t kCopy = 1024 * 1024;

Bytes LineBytes() {
    Bytes bytes(kCopy);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}
Bytes NotificationStorm() {
    Bytes storm;
    while (storm.size() < kCopy) {
        const Bytes notice = Sub({106, 0x60}); // NOTIFY-LINESTATE
        storm.insert(storm.end(), notice.begin(), notice.end());
    }
    return storm;
}

struct FloodRow {
    const char* name;
    bool telnet; // rfc2217:// (else tcp://)
    Bytes wire;  // sent as it is, over and over
};

class ServerThatNeverStops : public testing::TestWithParam<FloodRow> {
protected:
    void SetUp() override {
        server_ = std::make_unique<ComPortServer>(
            GetParam().telnet ? ComPortServer::Answer::AsAsked : ComPortServer::Answer::Silent);
        if (GetParam().telnet) {
            stream_ = std::make_unique<Rfc2217Stream>();
        } else {
            stream_ = std::make_unique<TcpStream>();
        }
        const std::string where =
            (GetParam().telnet ? "rfc2217://" : "tcp://") + server_->hostPort();
        ASSERT_TRUE(stream_->open(where, transport::LineFormat{9600})) << stream_->openError();
        server_->flood(GetParam().wire);
        pollfd p{stream_->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }

    std::unique_ptr<ComPortServer> server_;
    std::unique_ptr<ByteStream> stream_;
};

TEST_P(ServerThatNeverStops, ReadsEndWithinTheirBound) {
    // Many reads, each one bounded: the caller's loop, its deadline and its signal checks run
    // between them.
    for (int i = 0; i < 50; ++i) {
        std::uint8_t buffer[256];
        Result got;
        ASSERT_TRUE(ReturnsWithin(
            kCallBound, [&] { got = stream_->read(buffer); }, [&] { server_->cut(); }))
            << "read " << i << " did not return";
        ASSERT_TRUE(got.status == Status::Done || got.status == Status::NotNow)
            << static_cast<int>(got.status);
        EXPECT_LE(got.bytes, sizeof buffer);
    }
}

TEST_P(ServerThatNeverStops, DiscardsEndWithinTheirBound) {
    for (int i = 0; i < 20; ++i) {
        Result dropped;
        ASSERT_TRUE(ReturnsWithin(
            kCallBound, [&] { dropped = stream_->discardInput(); }, [&] { server_->cut(); }))
            << "discard " << i << " did not return";
        ASSERT_EQ(dropped.status, Status::Done) << dropped.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerThatNeverStops,
                         testing::Values(FloodRow{"RawTcpStream", false, LineBytes()},
                                         FloodRow{"TelnetLineBytes", true, LineBytes()},
                                         FloodRow{"DoubledFF", true, Bytes(kCopy, 0xff)},
                                         FloodRow{"NotificationStorm", true, NotificationStorm()}),
                         [](const testing::TestParamInfo<FloodRow>& info) {
                             return std::string(info.param.name);
                         });

// One discard drops at most its bound of what is there, and keeps none of it: the rest is still
// there to read (or for the next discard).
class OneDiscard : public testing::TestWithParam<bool> {};

TEST_P(OneDiscard, DropsAtMostItsBound) {
    const bool telnet = GetParam();
    ComPortServer server(telnet ? ComPortServer::Answer::AsAsked : ComPortServer::Answer::Silent);
    std::unique_ptr<ByteStream> stream;
    if (telnet) {
        stream = std::make_unique<Rfc2217Stream>();
    } else {
        stream = std::make_unique<TcpStream>();
    }
    ASSERT_TRUE(stream->open((telnet ? "rfc2217://" : "tcp://") + server.hostPort(),
                             transport::LineFormat{9600}))
        << stream->openError();
    // Room in this side's socket for the whole burst, so that all of it is there at once.
    const int room = 4 * 1024 * 1024;
    ASSERT_EQ(::setsockopt(stream->fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    // Three bounds' worth, without 0xFF: as many bytes on the wire as on the line.
    const std::size_t burst = 3 * kDiscardBound;
    Bytes bytes(burst);
    for (std::size_t i = 0; i < burst; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    const std::size_t before = server.sentCount();
    server.sendData(bytes);
    ASSERT_TRUE(server.awaitSent(before + burst, 5000ms));

    ASSERT_EQ(stream->discardInput().status, Status::Done);
    const test::Received rest = test::ReadFromStream(*stream, burst - kDiscardBound, 5000ms);
    EXPECT_EQ(rest.bytes.size(), burst - kDiscardBound);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OneDiscard, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Rfc2217") : std::string("RawTcp");
                         });

// Only Telnet commands, without end: a read says NotNow after one receive rather than looking
// for the line's bytes until some come.
TEST(Rfc2217Flood, ReadOfOnlyCommandsSaysNotNow) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    server.flood(NotificationStorm());
    ASSERT_NE(test::AwaitEvents(stream, POLLIN, 5000ms), 0);
    std::uint8_t buffer[256];
    Result got;
    ASSERT_TRUE(ReturnsWithin(
        kCallBound, [&] { got = stream.read(buffer); }, [&] { server.cut(); }));
    EXPECT_EQ(got.status, Status::NotNow);
}

// A subnegotiation longer than libtelnet's buffer: the rest of it is not the line's bytes, and
// the line is lost, saying why.
TEST(Rfc2217Fault, OversizedSubnegotiationEndsTheLine) {
    ComPortServer server;
    Rfc2217Stream stream;
    ASSERT_TRUE(stream.open(server.where(), transport::LineFormat{9600})) << stream.openError();
    Bytes wire = {0xff, 0xfa, 44, 106};
    wire.insert(wire.end(), 20000, 0x02); // a station address a reply would start with
    wire.insert(wire.end(), {0xff, 0xf0, 0x11});
    server.sendWire(wire);
    const test::Received got = test::ReadFromStream(stream, 1, 5000ms);
    EXPECT_TRUE(got.bytes.empty()) << got.bytes.size() << " bytes of it taken for the line's";
    EXPECT_EQ(got.last, Status::Lost);
    EXPECT_EQ(stream.lostText(), "the connection to " + server.hostPort() +
                                     " was lost: the server broke the Telnet protocol "
                                     "(subnegotiation buffer size limit reached)");
    EXPECT_EQ(stream.discardInput().status, Status::Lost);
    EXPECT_EQ(stream.write(Bytes{0x01}).status, Status::Lost);
}

} // namespace
} // namespace qv::transport
