/*
 * Checks DelayRelay over real loopback sockets: how long it holds bytes, that order is kept, how
 * closes and half-closes pass through, what a freeze drops, and which targets and profiles its
 * constructor refuses. Tests of timing and content put an EchoServer behind the relay, so that one
 * client socket sees both directions; tests of closing and freezing use Through, which hands the
 * test both ends of one connection. Times are real: the lower limits come straight from the
 * profile, while the upper ones leave room for a slow machine. The relay is built from its
 * target's port, so the server behind it has to exist first.
 */
#include "delay_relay.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Profile = DelayRelay::Profile;

// The longest wait for something that should happen. A passing test returns from these waits as
// soon as the bytes or the close arrive, so a generous value costs time only on failure.
constexpr auto kBound = 5s;
// How far above its latency a round trip may come on a loaded machine under the sanitizers:
// what is checked is that the relay holds the bytes, not how fast the machine is.
constexpr auto kSlack = 200ms;
// How long a frozen relay is watched for anything it lets through.
constexpr auto kFrozenWatch = 1s;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A socket of the test's, closed at destruction.
struct Socket {
    explicit Socket(int descriptor = -1) : fd(descriptor) {}
    ~Socket() { reset(); }
    // A copy would close the same descriptor a second time, by when its number may belong to
    // another socket.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    void reset() {
        if (fd >= 0) {
            ::close(fd);
        }
        // Marks the socket as closed, so that the destructor after an explicit reset() does
        // nothing.
        fd = -1;
    }
    int fd;
};

// A blocking connection to 127.0.0.1:port; -1 when refused.
int ConnectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Success means that the kernel finished the handshake, not that the listening program has
    // accepted yet. The tests therefore read connections() only after bytes or a close have come
    // back through the relay.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a socket gave until its peer closed, or until `bound`.
struct UntilClose {
    Bytes bytes;
    bool closed = false;
};
// Tells silence from a close: `closed` is set only when recv returns 0. At the bound it returns
// the bytes gathered so far with `closed` still false, so callers check both fields.
UntilClose ReadUntilClose(int fd, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    UntilClose got;
    std::uint8_t buffer[256];
    for (;;) {
        // Rounded up, since 0.4 ms left would otherwise become 0 and end the wait before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return got;
        }
        // Does not block even if the readiness poll reported has gone, so the deadline holds. A
        // negative result counts as neither data nor a close, and the loop polls again.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            got.closed = true;
            return got;
        }
        if (n > 0) {
            got.bytes.insert(got.bytes.end(), buffer, buffer + n);
        }
    }
}

// The time from sending `bytes` to having them all back (an echo behind the relay).
Clock::duration RoundTrip(int fd, const Bytes& bytes) {
    const auto sent = Clock::now();
    EXPECT_TRUE(WriteToSocket(fd, bytes));
    // Asks for exactly the number of bytes sent, so the read can end with the last echoed byte and
    // need not wait for a close, which would spoil the time measured.
    EXPECT_EQ(ReadFromSocket(fd, bytes.size(), kBound), bytes);
    return Clock::now() - sent;
}

// A server on loopback that sends back whatever each of its clients sends, on a thread of its
// own, until it is destroyed.
class EchoServer {
public:
    EchoServer() : wake_(::eventfd(0, EFD_CLOEXEC)) {
        // Started in the constructor's body, when listener_ and wake_ are already set up for
        // serve() to use.
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        const std::uint64_t one = 1;
        // Makes wake_ readable, which ends the endless poll in serve(). The join has to follow
        // before wake_ is closed, as the thread still polls it until then.
        EXPECT_EQ(::write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        thread_.join();
        ::close(wake_);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::string hostPort() const { return listener_.hostPort(); }

private:
    void serve() {
        std::vector<int> clients;
        std::uint8_t buffer[4096];
        for (;;) {
            // Slot 0 is the wake-up, slot 1 the listener, and clients start at slot 2. The list is
            // built anew on each pass, so erasing from `clients` further down does not shift the
            // slots being walked.
            std::vector<pollfd> polled{{wake_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
            for (const int c : clients) {
                polled.push_back({c, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0 || polled[0].revents != 0) {
                break;
            }
            for (std::size_t i = 2; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    continue;
                }
                const ssize_t got = ::recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0 && errno == EAGAIN) {
                    continue;
                }
                // 0 is the client's close, and a failed read or write ends the connection too. A
                // client that only half-closes also loses its connection here, which is why the
                // half-close test uses Through instead.
                if (got <= 0 || !WriteToSocket(polled[i].fd, Bytes(buffer, buffer + got))) {
                    ::close(polled[i].fd);
                    std::erase(clients, polled[i].fd);
                }
            }
            // Accepting comes after the clients are served: a descriptor closed above is already
            // out of `clients` when accept4 hands out the same number again.
            if (polled[1].revents != 0) {
                const int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    clients.push_back(c);
                }
            }
        }
        for (const int c : clients) {
            ::close(c);
        }
    }

    Listener listener_;
    int wake_;
    std::thread thread_;
};

// A relay in front of a plain listener, with the client's and the server's ends of one
// connection through it.
struct Through {
    // The target is read from `listener`, which must stay declared before `relay`. Destruction
    // runs the other way: both sockets close first, then the relay, then the listener.
    explicit Through(Profile profile) : relay(listener.hostPort(), profile) {}
    // To be called once, as it overwrites the descriptors without closing earlier ones. The accept
    // is what shows that the relay has made its own connection to the target.
    bool connect() {
        client.fd = ConnectTo(relay.port());
        server.fd = listener.accept(kBound);
        return client.fd >= 0 && server.fd >= 0;
    }
    Listener listener;
    DelayRelay relay;
    Socket client;
    Socket server;
};

struct LatencyRow {
    const char* name;
    std::chrono::milliseconds oneWay;
    double jitter;
};

class DelayRelayLatency : public ::testing::TestWithParam<LatencyRow> {};

TEST_P(DelayRelayLatency, RoundTripTakesTwiceTheOneWayLatency) {
    const LatencyRow& row = GetParam();
    EchoServer echo;
    DelayRelay relay(echo.hostPort(), Profile{row.oneWay, row.jitter, 7});
    const Socket client(ConnectTo(relay.port()));
    ASSERT_GE(client.fd, 0);

    // Jitter is a fraction of the latency, either way. For 100 ms and 0.25 the round trip must
    // take at least 2 * 100 * 0.75 = 150 ms and at most 2 * 100 * 1.25 + 200 = 450 ms.
    const auto least = 2 * row.oneWay * (1 - row.jitter);
    const auto most = 2 * row.oneWay * (1 + row.jitter) + kSlack;
    for (const std::uint8_t byte : {0x01, 0xFF, 0x00}) {
        const auto took = RoundTrip(client.fd, {byte});
        EXPECT_GE(took, least) << "byte " << int(byte);
        EXPECT_LE(took, most) << "byte " << int(byte);
    }
    EXPECT_EQ(relay.connections(), 1U);
    EXPECT_EQ(relay.bytesToTarget(), 3U);
    EXPECT_EQ(relay.bytesToClients(), 3U);
}

INSTANTIATE_TEST_SUITE_P(Rows, DelayRelayLatency,
                         ::testing::Values(LatencyRow{"none", 0ms, 0}, LatencyRow{"lan", 5ms, 0},
                                           LatencyRow{"cellular", 100ms, 0},
                                           LatencyRow{"cellularJitter", 100ms, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DelayRelay, JitterNeverReordersChunks) {
    // Holds of 15 to 25 ms on chunks 1 ms apart: without the order kept, a chunk drawn short
    // overtakes the one before it drawn long.
    EchoServer echo;
    DelayRelay relay(echo.hostPort(), Profile{20ms, 0.25, 3});
    const Socket client(ConnectTo(relay.port()));
    ASSERT_GE(client.fd, 0);

    // Each chunk is its own index in four bytes, 800 bytes in all, so two chunks that change
    // places make the echoed bytes differ from `sent`.
    constexpr std::uint32_t kChunks = 200;
    Bytes sent;
    for (std::uint32_t i = 0; i < kChunks; ++i) {
        Bytes chunk(sizeof i);
        std::memcpy(chunk.data(), &i, sizeof i);
        ASSERT_TRUE(WriteToSocket(client.fd, chunk));
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        std::this_thread::sleep_for(1ms); // paces the sender, so that each is a chunk of its own
    }
    EXPECT_EQ(ReadFromSocket(client.fd, sent.size(), kBound), sent);
    EXPECT_EQ(relay.bytesToTarget(), sent.size());
}

TEST(DelayRelay, ServerCloseReachesClientAfterItsData) {
    Through t(Profile{50ms});
    ASSERT_TRUE(t.connect());
    ASSERT_TRUE(WriteToSocket(t.server.fd, Text("last words")));
    // Closes while the relay should still be holding the text for its 50 ms, so the close has to
    // queue behind the data rather than overtake it.
    t.server.reset();

    const UntilClose got = ReadUntilClose(t.client.fd, kBound);
    EXPECT_EQ(got.bytes, Text("last words"));
    EXPECT_TRUE(got.closed);
}

TEST(DelayRelay, ClientHalfCloseLeavesTheReplyWayOpen) {
    Through t(Profile{50ms});
    ASSERT_TRUE(t.connect());
    ASSERT_TRUE(WriteToSocket(t.client.fd, Text("request")));
    // Ends only the client's sending side; its descriptor can still receive the reply.
    ASSERT_EQ(::shutdown(t.client.fd, SHUT_WR), 0);

    const UntilClose request = ReadUntilClose(t.server.fd, kBound);
    EXPECT_EQ(request.bytes, Text("request"));
    EXPECT_TRUE(request.closed);
    // The server's way is still open: its reply and then its close come through.
    ASSERT_TRUE(WriteToSocket(t.server.fd, Text("reply")));
    t.server.reset();
    const UntilClose reply = ReadUntilClose(t.client.fd, kBound);
    EXPECT_EQ(reply.bytes, Text("reply"));
    EXPECT_TRUE(reply.closed);
}

TEST(DelayRelay, FrozenRelayForwardsNothingAndClosesNothing) {
    Through t(Profile{10ms});
    ASSERT_TRUE(t.connect());
    // The way works both ways before the freeze.
    ASSERT_TRUE(WriteToSocket(t.client.fd, Text("up")));
    EXPECT_EQ(ReadFromSocket(t.server.fd, 2, kBound), Text("up"));
    ASSERT_TRUE(WriteToSocket(t.server.fd, Text("down")));
    EXPECT_EQ(ReadFromSocket(t.client.fd, 4, kBound), Text("down"));

    t.relay.freeze();
    ASSERT_TRUE(WriteToSocket(t.client.fd, Text("lost up")));
    ASSERT_TRUE(WriteToSocket(t.server.fd, Text("lost down")));
    // A half-close rather than reset(), so that the server's descriptor stays valid for the poll
    // below.
    ASSERT_EQ(::shutdown(t.server.fd, SHUT_WR), 0);

    // Neither end hears anything: no bytes, no close, no hang-up; the client's connection is
    // as open as it was.
    pollfd ends[] = {{t.client.fd, POLLIN, 0}, {t.server.fd, POLLIN, 0}};
    // poll reports hang-ups and errors even when only POLLIN is asked for, so a result of 0 rules
    // those out as well. The count is in seconds, hence the factor of 1000.
    EXPECT_EQ(::poll(ends, 2, static_cast<int>(kFrozenWatch.count() * 1000)), 0)
        << "client " << ends[0].revents << ", server " << ends[1].revents;
    std::uint8_t byte = 0;
    // On a closed connection this would return 0; -1 with EAGAIN means open and empty. errno is
    // saved at once, before the checks can change it.
    const ssize_t read = ::recv(t.client.fd, &byte, 1, MSG_DONTWAIT);
    const int why = errno;
    EXPECT_EQ(read, -1);
    EXPECT_EQ(why, EAGAIN);
    // Still just "up" (2 bytes) and "down" (4 bytes): what was sent during the freeze is not
    // counted.
    EXPECT_EQ(t.relay.bytesToTarget(), 2U);
    EXPECT_EQ(t.relay.bytesToClients(), 4U);

    // Thawed, what came meanwhile stays dropped, and the close held through the freeze arrives.
    t.relay.thaw();
    const UntilClose after = ReadUntilClose(t.client.fd, kBound);
    EXPECT_TRUE(after.bytes.empty());
    EXPECT_TRUE(after.closed);
}

TEST(DelayRelay, EachClientHasAConnectionOfItsOwn) {
    EchoServer echo;
    DelayRelay relay(echo.hostPort(), Profile{30ms, 0.25});
    const Socket first(ConnectTo(relay.port()));
    const Socket second(ConnectTo(relay.port()));
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);

    ASSERT_TRUE(WriteToSocket(first.fd, Text("alpha")));
    ASSERT_TRUE(WriteToSocket(second.fd, Text("bravo-charlie")));
    EXPECT_EQ(ReadFromSocket(second.fd, 13, kBound), Text("bravo-charlie"));
    EXPECT_EQ(ReadFromSocket(first.fd, 5, kBound), Text("alpha"));
    EXPECT_EQ(relay.connections(), 2U);
    // 5 bytes of "alpha" and 13 of "bravo-charlie": the counters add up all connections.
    EXPECT_EQ(relay.bytesToTarget(), 18U);
    EXPECT_EQ(relay.bytesToClients(), 18U);
}

TEST(DelayRelay, NewProfileHoldsLaterChunks) {
    EchoServer echo;
    DelayRelay relay(echo.hostPort(), Profile{0ms});
    const Socket client(ConnectTo(relay.port()));
    ASSERT_GE(client.fd, 0);
    // Completes a round trip under the old profile, so the new one is shown to apply to a
    // connection already in use.
    RoundTrip(client.fd, {0x01});

    relay.setProfile(Profile{150ms});
    EXPECT_GE(RoundTrip(client.fd, {0x02}), 300ms);
}

TEST(DelayRelay, UnreachableTargetClosesTheClient) {
    const ReservedPort refusing;
    DelayRelay relay(refusing.hostPort(), Profile{10ms});
    const Socket client(ConnectTo(relay.port()));
    ASSERT_GE(client.fd, 0);
    const UntilClose got = ReadUntilClose(client.fd, kBound);
    EXPECT_TRUE(got.closed);
    // The client counts as a connection although its target was never reached.
    EXPECT_EQ(relay.connections(), 1U);
}

TEST(DelayRelay, DestructionClosesEverythingAtOnce) {
    EchoServer echo;
    // On the heap, so that the test can destroy the relay while the client is still open. The 10 s
    // hold is longer than kBound, so waiting for the held bytes could not pass.
    auto relay = std::make_unique<DelayRelay>(echo.hostPort(), Profile{10s});
    const Socket client(ConnectTo(relay->port()));
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(WriteToSocket(client.fd, Text("held for ten seconds")));

    // Taken before the destructor runs, so a destructor that waits out the hold fails the limit
    // too.
    const auto start = Clock::now();
    relay.reset();
    const UntilClose got = ReadUntilClose(client.fd, kBound);
    // Nothing held is waited for: the connection closes as soon as the relay is gone.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(got.bytes.empty());
}

struct RefusedRow {
    const char* name;
    std::string target;
    Profile profile;
};

class DelayRelayRefuses : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(DelayRelayRefuses, BadTargetOrProfile) {
    const RefusedRow& row = GetParam();
    EXPECT_THROW({ const DelayRelay relay(row.target, row.profile); }, std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DelayRelayRefuses,
    ::testing::Values(RefusedRow{"beyondLoopback", "192.0.2.1:80", Profile{}},
                      RefusedRow{"anyAddress", "0.0.0.0:80", Profile{}},
                      RefusedRow{"name", "example.com:80", Profile{}},
                      RefusedRow{"ipv6BeyondLoopback", "[2001:db8::1]:80", Profile{}},
                      RefusedRow{"noPort", "127.0.0.1", Profile{}},
                      RefusedRow{"emptyPort", "127.0.0.1:", Profile{}},
                      RefusedRow{"portZero", "127.0.0.1:0", Profile{}},
                      RefusedRow{"portTooLarge", "127.0.0.1:65536", Profile{}},
                      RefusedRow{"signedPort", "127.0.0.1:+80", Profile{}},
                      RefusedRow{"empty", "", Profile{}},
                      RefusedRow{"negativeLatency", "127.0.0.1:80", Profile{-1ms}},
                      RefusedRow{"jitterAboveOne", "127.0.0.1:80", Profile{10ms, 1.5}},
                      RefusedRow{"negativeJitter", "127.0.0.1:80", Profile{10ms, -0.1}},
                      RefusedRow{"jitterNotANumber", "127.0.0.1:80",
                                 Profile{10ms, std::numeric_limits<double>::quiet_NaN()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayRelay, TakesEveryLoopbackForm) {
    for (const char* target : {"127.0.0.1:80", "127.1.2.3:80", "localhost:80", "[::1]:80"}) {
        EXPECT_NO_THROW({ const DelayRelay relay(target, Profile{}); }) << target;
    }
}

} // namespace
} // namespace qv::test
