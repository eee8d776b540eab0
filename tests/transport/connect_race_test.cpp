#include "connect_race.h"
#include "loopback.h"
#include "socket_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The race of a server's addresses, on loopback addresses of the test's own: a listener whose
// queue is full drops further attempts unanswered, as a host that is down or a route that leads
// nowhere does (a loopback blackhole); a port bound without listening refuses at once.
namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Listener;

SocketAddress At(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    EXPECT_TRUE(MakeSocketAddress(host, port, address)) << host;
    return address;
}

// A listener on `host` whose queue of one is taken by a connection of its own.
class Blackhole {
public:
    explicit Blackhole(const std::string& host) : listener_(host, 0) {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const SocketAddress address = At(host, listener_.port());
        ok_ = listener_.ok() && filler_ >= 0 &&
              ::connect(filler_, reinterpret_cast<const sockaddr*>(&address.address),
                        address.size) == 0;
    }
    ~Blackhole() { ::close(filler_); }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return listener_.port(); }

private:
    Listener listener_;
    int filler_ = -1;
    bool ok_ = false;
};

// A port on `host` that is bound and does not listen: an attempt is refused at once.
class Refuser {
public:
    explicit Refuser(const std::string& host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        SocketAddress address = At(host, 0);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address.address), address.size) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address.address), &address.size) == 0;
        port_ = ntohs(reinterpret_cast<sockaddr_in&>(address.address).sin_port);
    }
    ~Refuser() { ::close(fd_); }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

struct Race {
    RaceOutcome outcome;
    ~Race() {
        if (outcome.fd >= 0) {
            ::close(outcome.fd);
        }
    }
};

// Four addresses that drop the attempt, then the good one: reached within the one bound, the
// attempts 250 ms apart rather than each given the whole bound in turn.
TEST(ConnectFirst, ReachesTheGoodAddressBehindFourBlackholes) {
    std::vector<std::unique_ptr<Blackhole>> holes;
    std::vector<SocketAddress> addresses;
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        holes.push_back(std::make_unique<Blackhole>(host));
        ASSERT_TRUE(holes.back()->ok()) << host << " cannot be made a blackhole";
        addresses.push_back(At(host, holes.back()->port()));
    }
    Listener good("127.0.0.6");
    ASSERT_TRUE(good.ok());
    addresses.push_back(At("127.0.0.6", good.port()));

    // 3 s: addresses tried one after another, each until it answers, would never reach the
    // fifth; tried side by side 250 ms apart, it is reached after a second.
    Race race;
    race.outcome = ConnectFirst(addresses, "server:4001", Clock::now() + 3s, {});
    ASSERT_EQ(race.outcome.ended, OpenWait::Ready) << race.outcome.problem;
    EXPECT_EQ(AddressText(race.outcome.reached), "127.0.0.6:" + std::to_string(good.port()));
    const int served = good.accept(1s);
    EXPECT_GE(served, 0);
    ::close(served);
}

TEST(ConnectFirst, EndsAtTheDeadlineWhenNoAddressAnswers) {
    Blackhole hole("127.0.0.2");
    Blackhole other("127.0.0.3");
    ASSERT_TRUE(hole.ok() && other.ok());
    Race race;
    race.outcome =
        ConnectFirst(std::vector{At("127.0.0.2", hole.port()), At("127.0.0.3", other.port())},
                     "server:4001", Clock::now() + 600ms, {});
    EXPECT_EQ(race.outcome.ended, OpenWait::TimedOut);
    EXPECT_EQ(race.outcome.fd, -1);
}

// An attempt that fails makes way for the next address at once, not after the stagger.
TEST(ConnectFirst, ARefusalStartsTheNextAttemptAtOnce) {
    Refuser first("127.0.0.2");
    Refuser second("127.0.0.3");
    Listener good("127.0.0.4");
    ASSERT_TRUE(first.ok() && second.ok() && good.ok());
    Race race;
    // A stagger longer than the deadline: only the refusals can let the good address's turn come.
    race.outcome =
        ConnectFirst(std::vector{At("127.0.0.2", first.port()), At("127.0.0.3", second.port()),
                                 At("127.0.0.4", good.port())},
                     "server:4001", Clock::now() + 3s, {}, 10s);
    ASSERT_EQ(race.outcome.ended, OpenWait::Ready) << race.outcome.problem;
    EXPECT_EQ(AddressText(race.outcome.reached), "127.0.0.4:" + std::to_string(good.port()));
}

TEST(ConnectFirst, EveryAddressRefusingIsARefusal) {
    Refuser first("127.0.0.2");
    Refuser second("127.0.0.3");
    ASSERT_TRUE(first.ok() && second.ok());
    Race race;
    race.outcome =
        ConnectFirst(std::vector{At("127.0.0.2", first.port()), At("127.0.0.3", second.port())},
                     "server:4001", Clock::now() + 3s, {});
    EXPECT_EQ(race.outcome.ended, OpenWait::Failed);
    EXPECT_EQ(race.outcome.problem, "the connection to server:4001 was refused");
}

// The first address to connect wins even when an earlier one is still trying.
TEST(ConnectFirst, AnEarlierAttemptStillTryingDoesNotHoldTheWinner) {
    Blackhole hole("127.0.0.2");
    Listener good("127.0.0.3");
    ASSERT_TRUE(hole.ok() && good.ok());
    Race race;
    race.outcome =
        ConnectFirst(std::vector{At("127.0.0.2", hole.port()), At("127.0.0.3", good.port())},
                     "server:4001", Clock::now() + 3s, {});
    ASSERT_EQ(race.outcome.ended, OpenWait::Ready) << race.outcome.problem;
    EXPECT_EQ(AddressText(race.outcome.reached), "127.0.0.3:" + std::to_string(good.port()));
}

TEST(AddressText, NamesTheAddressAndPortAsTyped) {
    EXPECT_EQ(AddressText(At("127.0.0.10", 4001)), "127.0.0.10:4001");
    EXPECT_EQ(AddressText(At("::1", 4001)), "[::1]:4001");
    SocketAddress none;
    EXPECT_FALSE(MakeSocketAddress("127.000.000.010", 1, none)) << "not the standard form";
    EXPECT_FALSE(MakeSocketAddress("localhost", 1, none));
}

} // namespace
} // namespace qv::transport
