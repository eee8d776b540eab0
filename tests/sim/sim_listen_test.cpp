// The simulator serving its line over the network, as a serial server does: raw TCP at its own
// rate, and RFC 2217, whose client sets the rate that decides which sensors hear.

#include "delay_relay.h"
#include "net_line.h"
#include "sim_line.h"
#include "telnet_line.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace rfc2217 = transport::rfc2217;

// A read of the wind register: the request as a standard master sends it, and the reply of a
// sensor at address 2 with the wind at `wind`.
const Bytes kReadWind = WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01});
constexpr std::size_t kReadWindReplyLength = 7;

Bytes WindReply(std::uint16_t wind) {
    return WithCrc({0x02, 0x03, 0x02, static_cast<std::uint8_t>(wind >> 8),
                    static_cast<std::uint8_t>(wind & 0xFF)});
}

TEST(SimListen, PrintsTheUrlWithThePortItGot) {
    SimProcess sim({"--listen", "tcp://127.0.0.1:0"});
    const std::string prefix = "tcp://127.0.0.1:";
    ASSERT_TRUE(sim.devicePath().starts_with(prefix)) << sim.devicePath();
    EXPECT_NE(sim.devicePath(), prefix + "0");
}

// Why ::1 cannot be listened on here (a system without IPv6, or with it switched off for
// loopback); empty when it can.
std::string WhyNoIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("no IPv6 socket: ") + std::strerror(errno);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    std::string why;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = std::string("::1 cannot be bound: ") + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

TEST(SimListen, PrintsAnIpv6HostInBrackets) {
    if (const std::string why = WhyNoIpv6Loopback(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    SimProcess sim({"--listen", "rfc2217://[::1]:0"});
    EXPECT_TRUE(sim.devicePath().starts_with("rfc2217://[::1]:")) << sim.devicePath();
    TelnetLine line(sim.devicePath());
    EXPECT_EQ(line.set({rfc2217::Command::SetBaudRate, 0}), 9600u);
}

TEST(SimListen, TcpClientGetsItsReplyIntact) {
    SimProcess sim({"--listen", "tcp://127.0.0.1:0", "--wind", "42"});
    NetLine line(sim.devicePath());
    EXPECT_EQ(line.transact(kReadWind, kReadWindReplyLength), WindReply(42));
}

// A client that leaves is not a line that went away: the next one is served, and the first
// one's rate does not stay behind for it.
struct Leaving {
    const char* name;
    bool reset; // a reset rather than an orderly close
    friend void PrintTo(const Leaving& row, std::ostream* os) { *os << row.name; }
};

class SimListenClients : public ::testing::TestWithParam<Leaving> {};

TEST_P(SimListenClients, TheNextClientIsServedAfterOneLeaves) {
    SimProcess sim({"-v", "--listen", "tcp://127.0.0.1:0", "--wind", "7"});
    {
        NetLine first(sim.devicePath());
        EXPECT_EQ(first.transact(kReadWind, kReadWindReplyLength), WindReply(7));
        // Half a request, then gone.
        first.send(std::span(kReadWind).first(3));
        if (GetParam().reset) {
            first.reset();
        }
    }
    ASSERT_TRUE(WaitForLog(sim, " left")) << sim.stderrText();
    NetLine second(sim.devicePath());
    EXPECT_EQ(second.transact(kReadWind, kReadWindReplyLength), WindReply(7)) << sim.stderrText();
    EXPECT_EQ(sim.stderrText().find("went away"), std::string::npos) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Ways, SimListenClients,
                         ::testing::Values(Leaving{"Close", false}, Leaving{"Reset", true}),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return std::string(info.param.name);
                         });

// One client at a time. The master of the line, served over TCP as it is and over RFC 2217
// through Telnet, asks for the wind.
class Master {
public:
    explicit Master(const std::string& url) {
        if (url.starts_with("rfc2217://")) {
            telnet_ = std::make_unique<TelnetLine>(url);
        } else {
            net_ = std::make_unique<NetLine>(url);
        }
    }

    Bytes askWind() {
        if (telnet_) {
            telnet_->send(kReadWind);
            return telnet_->readData(kReadWindReplyLength);
        }
        return net_->transact(kReadWind, kReadWindReplyLength);
    }

    std::string localAddress() const {
        return telnet_ ? telnet_->localAddress() : net_->localAddress();
    }

private:
    std::unique_ptr<NetLine> net_;
    std::unique_ptr<TelnetLine> telnet_;
};

// Ser2net's words to a client it turns away, as the simulator says them.
constexpr char kInUse[] = "Port already in use\r\n";

// Everything a client that is turned away hears, until the server closes.
std::string HeardUntilClosed(NetLine& line) {
    const Bytes heard = line.readUntil([](const Bytes&) { return false; }, kReplyLimit);
    EXPECT_TRUE(line.closedByServer()) << "still open after " << kReplyLimit.count() << " ms";
    return std::string(heard.begin(), heard.end());
}

struct Way {
    const char* name;
    const char* listen;
    friend void PrintTo(const Way& row, std::ostream* os) { *os << row.name; }
};

class SimListenBusy : public ::testing::TestWithParam<Way> {};

// A client that comes while another is served is held for a while, in case the first is just
// leaving; the first stays, so the second is told that the line is in use, as ser2net tells it,
// and let go. Its request, left unread, does not turn the close into a reset that would take the
// words with it. The first is served on.
TEST_P(SimListenBusy, SecondClientIsToldTheLineIsInUse) {
    SimProcess sim({"-v", "--listen", GetParam().listen, "--wind", "3"});
    Master first(sim.devicePath());
    EXPECT_EQ(first.askWind(), WindReply(3));
    NetLine second(sim.devicePath());
    second.send(kReadWind);
    EXPECT_EQ(HeardUntilClosed(second), kInUse);
    EXPECT_EQ(first.askWind(), WindReply(3));
    EXPECT_TRUE(WaitForLog(sim, "client " + second.localAddress() +
                                    " turned away: the line is still in use by " +
                                    first.localAddress()))
        << sim.stderrText();
}

// Clients that come while one is served wait in turn, each for its own while: when the first
// leaves, the one that came first is served, and the one after it goes on waiting and is then
// told that the line is in use by the new master.
TEST_P(SimListenBusy, WaitingClientsAreTakenInTurn) {
    SimProcess sim({"-v", "--listen", GetParam().listen, "--wind", "4"});
    auto first = std::make_unique<Master>(sim.devicePath());
    EXPECT_EQ(first->askWind(), WindReply(4));
    Master second(sim.devicePath());
    ASSERT_TRUE(WaitForLog(sim, "client " + second.localAddress() + " waits")) << sim.stderrText();
    NetLine third(sim.devicePath());
    ASSERT_TRUE(WaitForLog(sim, "client " + third.localAddress() + " waits")) << sim.stderrText();
    first.reset();
    EXPECT_EQ(second.askWind(), WindReply(4)) << sim.stderrText();
    EXPECT_EQ(HeardUntilClosed(third), kInUse);
    EXPECT_TRUE(WaitForLog(sim, "client " + third.localAddress() +
                                    " turned away: the line is still in use by " +
                                    second.localAddress()))
        << sim.stderrText();
}

// A program that closes the line and opens it again at once (a scan that changes the rate, a
// window that reconnects) may have its new connection reach the simulator before the old one's
// close, when the close crosses a slow network: the new one is held, not turned away, and served
// once the close has come.
TEST_P(SimListenBusy, AReopenThatOvertakesItsCloseIsServed) {
    SimProcess sim({"-v", "--listen", GetParam().listen, "--wind", "5"});
    const std::string scheme = sim.devicePath().substr(0, sim.devicePath().find("://") + 3);
    DelayRelay::Profile farAway;
    farAway.oneWay = std::chrono::milliseconds(300);
    DelayRelay relay(sim.devicePath().substr(scheme.size()), farAway);
    {
        Master before(scheme + relay.hostPort());
        EXPECT_EQ(before.askWind(), WindReply(5));
    }
    Master again(scheme + relay.hostPort());
    EXPECT_EQ(again.askWind(), WindReply(5)) << sim.stderrText();
    EXPECT_NE(sim.stderrText().find(" waits: the line is in use by "), std::string::npos)
        << "the reopen did not come before the close: " << sim.stderrText();
    EXPECT_EQ(sim.stderrText().find("turned away"), std::string::npos) << sim.stderrText();
}

// What the crowd that waits may hold is bounded: beyond 8 waiting clients the next is told at
// once, while those before it wait on.
TEST_P(SimListenBusy, ACrowdBeyondTheWaitingRoomIsToldAtOnce) {
    SimProcess sim({"-v", "--listen", GetParam().listen});
    Master first(sim.devicePath());
    EXPECT_EQ(first.askWind().size(), kReadWindReplyLength);
    std::vector<std::unique_ptr<NetLine>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<NetLine>(sim.devicePath()));
    }
    NetLine beyond(sim.devicePath());
    EXPECT_TRUE(WaitForLog(sim, "client " + beyond.localAddress() +
                                    " turned away at once: 8 clients wait already for the line "
                                    "in use by " +
                                    first.localAddress()))
        << sim.stderrText();
    EXPECT_EQ(HeardUntilClosed(beyond), kInUse);
    for (const auto& line : waiting) {
        EXPECT_TRUE(WaitForLog(sim, "client " + line->localAddress() + " waits"))
            << sim.stderrText();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SimListenBusy,
                         ::testing::Values(Way{"Tcp", "tcp://127.0.0.1:0"},
                                           Way{"Rfc2217", "rfc2217://127.0.0.1:0"}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.name);
                         });

// Over raw TCP nobody sets the far line: it runs at the simulator's own --baud, and a sensor
// at another rate does not hear.
TEST(SimListen, TcpLineRunsAtTheSimulatorsOwnRate) {
    SimProcess sim({"-v", "--listen", "tcp://127.0.0.1:0", "--baud", "19200", "--sensor",
                    "2:baud=9600", "--sensor", "3:baud=19200", "--wind", "5"});
    NetLine line(sim.devicePath());
    line.send(kReadWind);
    EXPECT_TRUE(line.read(1, kSilence).empty());
    EXPECT_TRUE(WaitForLog(sim, "not heard: the sensor listens at 9600 baud, the request came "
                                "at 19200 baud"))
        << sim.stderrText();
    EXPECT_EQ(line.transact(WithCrc({0x03, 0x03, 0x00, 0x00, 0x00, 0x01}), kReadWindReplyLength),
              WithCrc({0x03, 0x03, 0x02, 0x00, 0x05}));
}

// Every COM-PORT-OPTION command the server takes part in is answered with the value now in
// force; a question (0) and a value the line cannot take get the current one.
struct Answered {
    const char* name;
    rfc2217::Setting sent;
    std::uint32_t answer;
    friend void PrintTo(const Answered& row, std::ostream* os) { *os << row.name; }
};

class SimListenComPort : public ::testing::TestWithParam<Answered> {};

TEST_P(SimListenComPort, AnswersWithTheValueInForce) {
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0"});
    TelnetLine line(sim.devicePath());
    EXPECT_EQ(line.set(GetParam().sent), GetParam().answer);
}

using rfc2217::Command;

INSTANTIATE_TEST_SUITE_P(
    Commands, SimListenComPort,
    ::testing::Values(
        Answered{"Baud19200", {Command::SetBaudRate, 19200}, 19200},
        Answered{"Baud2400", {Command::SetBaudRate, 2400}, 2400},
        Answered{"BaudAsked", {Command::SetBaudRate, 0}, 9600},
        Answered{"Baud115200", {Command::SetBaudRate, 115200}, 115200},
        // Rates no line runs at are refused: the answer is the rate still in force.
        Answered{"Baud1Refused", {Command::SetBaudRate, 1}, 9600},
        Answered{"Baud3Refused", {Command::SetBaudRate, 3}, 9600},
        Answered{"Baud9601Refused", {Command::SetBaudRate, 9601}, 9600},
        Answered{"BaudIntMaxRefused", {Command::SetBaudRate, 2147483647}, 9600},
        Answered{"BaudBeyondIntRefused", {Command::SetBaudRate, 4294967295}, 9600},
        Answered{"DataSize7", {Command::SetDataSize, 7}, 7},
        Answered{"DataSizeAsked", {Command::SetDataSize, 0}, 8},
        Answered{"DataSizeNotALine", {Command::SetDataSize, 9}, 8},
        Answered{"DataSizeTooSmall", {Command::SetDataSize, 4}, 8},
        Answered{"DataSizeByteMax", {Command::SetDataSize, 255}, 8},
        Answered{"ParityEven", {Command::SetParity, 3}, 3},
        Answered{"ParityUnknown", {Command::SetParity, 9}, 1},
        Answered{"ParityJustPastTheTable", {Command::SetParity, 6}, 1},
        Answered{"StopSizeTwo", {Command::SetStopSize, 2}, 2},
        Answered{"StopSizeUnknown", {Command::SetStopSize, 3}, 1},
        Answered{"StopSizeUnknownHigh", {Command::SetStopSize, 200}, 1},
        Answered{"PurgeBoth", {Command::PurgeData, rfc2217::kPurgeBoth}, rfc2217::kPurgeBoth},
        Answered{"SetControlNoFlowControl", {Command::SetControl, 1}, 1}),
    [](const ::testing::TestParamInfo<Answered>& info) { return std::string(info.param.name); });

// The rate an RFC 2217 client sets is the line's: a sensor at another rate does not hear.
TEST(SimListen, Rfc2217RateDecidesWhoHears) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--wind", "9"});
    TelnetLine line(sim.devicePath());
    ASSERT_EQ(line.set({Command::SetBaudRate, 19200}), 19200u);
    line.send(kReadWind);
    EXPECT_TRUE(line.readData(1, kSilence).empty());
    EXPECT_TRUE(WaitForLog(sim, "not heard: the sensor listens at 9600 baud, the request came "
                                "at 19200 baud"))
        << sim.stderrText();
    ASSERT_EQ(line.set({Command::SetBaudRate, 9600}), 9600u);
    line.send(kReadWind);
    EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(9));
}

// A refused rate is not half taken: the line stays at its rate and the sensor there hears.
TEST(SimListen, Rfc2217RefusedRateLeavesTheLineAsItWas) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--wind", "6"});
    TelnetLine line(sim.devicePath());
    ASSERT_EQ(line.set({Command::SetBaudRate, 3}), 9600u);
    EXPECT_TRUE(WaitForLog(sim, "SET-BAUDRATE 3: refused, 9600 in force")) << sim.stderrText();
    line.send(kReadWind);
    EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(6)) << sim.stderrText();
}

// A new client starts at the simulator's own rate and framing, whatever the one before set.
TEST(SimListen, Rfc2217ClientStartsAtTheSimulatorsRate) {
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--baud", "4800"});
    {
        TelnetLine first(sim.devicePath());
        ASSERT_EQ(first.set({Command::SetBaudRate, 19200}), 19200u);
        ASSERT_EQ(first.set({Command::SetDataSize, 7}), 7u);
        ASSERT_EQ(first.set({Command::SetParity, 2}), 2u); // odd
        ASSERT_EQ(first.set({Command::SetStopSize, 2}), 2u);
    }
    TelnetLine second(sim.devicePath());
    EXPECT_EQ(second.set({Command::SetBaudRate, 0}), 4800u);
    EXPECT_EQ(second.set({Command::SetDataSize, 0}), 8u);
    EXPECT_EQ(second.set({Command::SetParity, 0}), 1u); // none
    EXPECT_EQ(second.set({Command::SetStopSize, 0}), 1u);
}

// 0xFF in the line's bytes is Telnet's command byte: it travels doubled and arrives as it was.
TEST(SimListen, Rfc2217ReplyWithFFArrivesEscapedAndDecodesIntact) {
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--wind", "65535"});
    TelnetLine line(sim.devicePath());
    line.send(kReadWind);
    const Bytes reply = line.readData(kReadWindReplyLength);
    EXPECT_EQ(reply, WindReply(0xFFFF));
    const Bytes escaped{0x02, 0x03, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(std::search(line.wire().begin(), line.wire().end(), escaped.begin(), escaped.end()),
              line.wire().end())
        << "the reply's 0xFF bytes were not doubled on the wire";
}

// A request holding 0xFF (the check of a read at address 100 ends in it) crosses the Telnet
// escaping the other way and is heard as it was sent.
TEST(SimListen, Rfc2217RequestWithFFIsHeardIntact) {
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--address", "100", "--wind", "4"});
    TelnetLine line(sim.devicePath());
    const Bytes request = WithCrc({100, 0x03, 0x00, 0x00, 0x00, 0x01});
    ASSERT_EQ(request.back(), 0xFF);
    line.send(request);
    EXPECT_EQ(line.readData(kReadWindReplyLength), WithCrc({100, 0x03, 0x02, 0x00, 0x04}));
}

} // namespace
} // namespace qv::test
