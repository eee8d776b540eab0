// What one network client of the simulator may do to the next and to the simulator itself: half
// a request left behind, settings the line cannot run at, purges of either buffer, Telnet that
// breaks the protocol, and a stream without end. Each client is a real socket on loopback.

#include "endpoint.h"
#include "net_line.h"
#include "sim_line.h"
#include "telnet_line.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace rfc2217 = transport::rfc2217;
using rfc2217::Command;
using Clock = std::chrono::steady_clock;

// Telnet's bytes, from RFC 854, and the COM-PORT-OPTION's, from RFC 2217's table, written out
// here rather than taken from the code under test.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kComPort = 44;
constexpr std::uint8_t kFlowControlSuspend = 8;
constexpr std::uint8_t kFlowControlResume = 9;
constexpr std::uint8_t kPurgeData = 12;

const Bytes kReadWind = WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01});
constexpr std::size_t kReadWindReplyLength = 7;

Bytes WindReply(std::uint16_t wind) {
    return WithCrc({0x02, 0x03, 0x02, static_cast<std::uint8_t>(wind >> 8),
                    static_cast<std::uint8_t>(wind & 0xFF)});
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The number after `key` in /proc/<pid>/status, in kB; -1 when it is not there.
long long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// The memory a process has taken for its data: VmData, except in a sanitizer build, whose
// reserved shadow makes VmData terabytes from the start and hides the heap in it; there the
// highest resident size so far (VmHWM), so that a growth given back again still counts.
constexpr long long kSanitizerReserveKb = 1LL << 30; // 1 TB in kB
long long DataKb(pid_t pid) {
    const long long data = StatusKb(pid, "VmData");
    return data > kSanitizerReserveKb ? StatusKb(pid, "VmHWM") : data;
}

// The environment of the children started while it lives, with the address sanitizer's
// quarantine of freed memory kept small: at its default of 256 MB a busy child's resident size
// shows what it has freed lately, not what it keeps. Nothing to a build without the sanitizer.
class SmallQuarantine {
public:
    SmallQuarantine() {
        const char* now = std::getenv("ASAN_OPTIONS");
        if (now != nullptr) {
            saved_ = now;
        }
        const std::string small = saved_ + (saved_.empty() ? "" : ":") +
                                  "quarantine_size_mb=8:thread_local_quarantine_size_kb=256";
        setenv("ASAN_OPTIONS", small.c_str(), 1);
    }
    ~SmallQuarantine() {
        if (saved_.empty()) {
            unsetenv("ASAN_OPTIONS");
        } else {
            setenv("ASAN_OPTIONS", saved_.c_str(), 1);
        }
    }
    SmallQuarantine(const SmallQuarantine&) = delete;
    SmallQuarantine& operator=(const SmallQuarantine&) = delete;

private:
    std::string saved_;
};

// Half a request, then gone: under strict framing the next client's first request is a frame
// of its own, not the tail of the other's. The first client sets 50 baud, at which the line's
// silence is 0.77 s (3.5 characters of 11 bits), so that the second one's request comes well
// within it.
TEST(SimClients, StrictFramingStartsAfreshForEachClient) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--strict-framing", "--wind", "7"});
    {
        TelnetLine first(sim.devicePath());
        ASSERT_EQ(first.set({Command::SetBaudRate, 50}), 50u);
        first.send(std::span(kReadWind).first(3));
    }
    ASSERT_TRUE(WaitForLog(sim, " left")) << sim.stderrText();
    TelnetLine second(sim.devicePath());
    second.send(kReadWind);
    EXPECT_EQ(second.readData(kReadWindReplyLength), WindReply(7)) << sim.stderrText();
}

// A purge of the receive buffer throws away what came from the line for the client, never the
// client's own request that came with it; a purge of the transmit buffer throws away the
// client's bytes not yet on the line. Request and purge go in one piece, so that the simulator
// takes them in one read.
struct Purge {
    const char* name;
    std::uint8_t buffers; // RFC 2217: 1 receive, 2 transmit, 3 both
    bool requestHeard;
    friend void PrintTo(const Purge& row, std::ostream* os) { *os << row.name; }
};

class SimClientPurge : public ::testing::TestWithParam<Purge> {};

TEST_P(SimClientPurge, TouchesOnlyItsBuffer) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--wind", "11"});
    TelnetLine line(sim.devicePath());
    ASSERT_EQ(line.set({Command::SetBaudRate, 0}), 9600u); // the negotiation is done
    line.sendWire(
        Joined({kReadWind, {kIac, kSb, kComPort, kPurgeData, GetParam().buffers, kIac, kSe}}));
    EXPECT_EQ(line.awaitAnswer(Command::PurgeData), GetParam().buffers);
    if (GetParam().requestHeard) {
        EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(11)) << sim.stderrText();
    } else {
        EXPECT_TRUE(line.readData(1, kSilence).empty()) << sim.stderrText();
        EXPECT_TRUE(WaitForLog(sim, "8 bytes from the client dropped")) << sim.stderrText();
    }
    // The line goes on as before.
    line.send(kReadWind);
    EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(11)) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Buffers, SimClientPurge,
                         ::testing::Values(Purge{"Receive", 1, true}, Purge{"Transmit", 2, false},
                                           Purge{"Both", 3, false}),
                         [](const ::testing::TestParamInfo<Purge>& info) {
                             return std::string(info.param.name);
                         });

// Replies held back while the client has suspended the flow are what a purge of the receive
// buffer throws away; without the purge they arrive when the client resumes.
struct Held {
    const char* name;
    bool purge;
    friend void PrintTo(const Held& row, std::ostream* os) { *os << row.name; }
};

class SimClientHeld : public ::testing::TestWithParam<Held> {};

TEST_P(SimClientHeld, RepliesWaitForTheResume) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--wind", "12"});
    TelnetLine line(sim.devicePath());
    ASSERT_EQ(line.set({Command::SetBaudRate, 0}), 9600u);
    line.sendWire(Bytes{kIac, kSb, kComPort, kFlowControlSuspend, kIac, kSe});
    line.send(kReadWind);
    ASSERT_TRUE(WaitForLog(sim, " tx")) << sim.stderrText();
    if (GetParam().purge) {
        line.sendWire(Bytes{kIac, kSb, kComPort, kPurgeData, 1, kIac, kSe});
        EXPECT_EQ(line.awaitAnswer(Command::PurgeData), 1u);
        EXPECT_TRUE(WaitForLog(sim, "PURGE-DATA 1: 7 bytes from the line dropped"))
            << sim.stderrText();
    } else {
        EXPECT_TRUE(line.readData(1, kSilence).empty()) << "a reply came while suspended";
    }
    line.sendWire(Bytes{kIac, kSb, kComPort, kFlowControlResume, kIac, kSe});
    if (GetParam().purge) {
        EXPECT_TRUE(line.readData(1, kSilence).empty()) << "a purged reply arrived";
    } else {
        EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(12)) << sim.stderrText();
    }
    // The line's data flows as before.
    line.send(kReadWind);
    EXPECT_EQ(line.readData(kReadWindReplyLength), WindReply(12)) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Resume, SimClientHeld,
                         ::testing::Values(Held{"ThenPurged", true}, Held{"ThenResumed", false}),
                         [](const ::testing::TestParamInfo<Held>& info) {
                             return std::string(info.param.name);
                         });

// Telnet that breaks the protocol drops the client: nothing of it, nor of what follows it, is
// taken as the line's bytes, so a poll hidden in it is never answered.
struct BrokenTelnet {
    const char* name;
    Bytes wire;
    friend void PrintTo(const BrokenTelnet& row, std::ostream* os) { *os << row.name; }
};

// kReadWind two hundred times over, deflated (zlib, level 9).
const Bytes kTwoHundredPollsDeflated = {0x78, 0xda, 0x63, 0x62, 0x66, 0x60, 0x60, 0x60, 0x6c, 0xb1,
                                        0x64, 0x1a, 0xa5, 0x47, 0xe9, 0x51, 0x7a, 0x94, 0x1e, 0xa5,
                                        0x47, 0x69, 0x12, 0x68, 0x00, 0xed, 0xae, 0x98, 0x59};

// A subnegotiation of 20000 bytes, past libtelnet's 16 KB buffer, with a poll at 18000.
Bytes OversizedSubnegotiation() {
    Bytes wire{kIac, kSb, kComPort};
    Bytes payload(20000, 0x00);
    std::copy(kReadWind.begin(), kReadWind.end(), payload.begin() + 18000);
    wire.insert(wire.end(), payload.begin(), payload.end());
    wire.insert(wire.end(), {kIac, kSe});
    return wire;
}

class SimClientTelnet : public ::testing::TestWithParam<BrokenTelnet> {};

TEST_P(SimClientTelnet, BrokenTelnetDropsTheClient) {
    SimProcess sim({"-v", "--listen", "rfc2217://127.0.0.1:0", "--wind", "5"});
    {
        TelnetLine line(sim.devicePath());
        ASSERT_EQ(line.set({Command::SetBaudRate, 0}), 9600u);
        line.sendWire(GetParam().wire);
        EXPECT_TRUE(line.readData(1, kReplyLimit).empty()) << sim.stderrText();
        EXPECT_TRUE(line.closedByServer());
    }
    EXPECT_TRUE(WaitForLog(sim, "was let go: it broke the Telnet protocol")) << sim.stderrText();
    EXPECT_EQ(sim.stderrText().find(" tx"), std::string::npos) << sim.stderrText();
    // The simulator itself goes on with the next client.
    TelnetLine next(sim.devicePath());
    next.send(kReadWind);
    EXPECT_EQ(next.readData(kReadWindReplyLength), WindReply(5)) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimClientTelnet,
    ::testing::Values(BrokenTelnet{"SubnegotiationPastTheBuffer", OversizedSubnegotiation()},
                      // IAC inside a subnegotiation followed by neither SE nor IAC, then a poll.
                      BrokenTelnet{"StrayByteAfterIacInSubnegotiation",
                                   Joined({{kIac, kSb, kComPort, 1, kIac, 0x01}, kReadWind})},
                      // COMPRESS2 (86) started without being agreed, then 200 polls deflated
                      // into 29 bytes: libtelnet would inflate them into the line's bytes.
                      BrokenTelnet{"CompressionNeverAgreed",
                                   Joined({{kIac, kSb, 86, kIac, kSe}, kTwoHundredPollsDeflated})}),
    [](const ::testing::TestParamInfo<BrokenTelnet>& info) {
        return std::string(info.param.name);
    });

// A client that sends without end, and reads nothing, does not make the simulator keep what it
// sends: its memory stays below 100 MB through 2 s of flooding, and the next client is served.
struct Flood {
    const char* name;
    std::vector<std::string> args;
    Bytes unit; // sent over and over
    friend void PrintTo(const Flood& row, std::ostream* os) { *os << row.name; }
};

constexpr std::chrono::seconds kFloodTime{2};
constexpr long long kMemoryBoundKb = 100 * 1024; // 100 MB

// Sends copies of `unit` for `time`, as fast as the socket takes them; stops early when the
// server closes the connection. Returns the bytes sent.
std::size_t FloodFor(int fd, const Bytes& unit, std::chrono::seconds time) {
    Bytes block;
    while (block.size() < 64 * 1024) {
        block.insert(block.end(), unit.begin(), unit.end());
    }
    std::size_t sent = 0;
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) < 0 && errno != EINTR) {
            break;
        }
        if ((p.revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return sent;
}

class SimClientFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(SimClientFlood, MemoryStaysBounded) {
    auto sim = [] {
        const SmallQuarantine quarantine;
        return std::make_unique<SimProcess>(GetParam().args);
    }();
    const std::string url = sim->devicePath();
    const transport::EndpointParse parse = transport::ParseEndpoint(url);
    ASSERT_TRUE(parse.ok) << url;
    const long long before = DataKb(sim->pid());
    ASSERT_GT(before, 0);
    std::size_t sent = 0;
    {
        // A raw socket: the flood is the client's own bytes, Telnet or not.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(parse.endpoint.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        sent = FloodFor(fd, GetParam().unit, kFloodTime);
        const long long during = DataKb(sim->pid());
        EXPECT_LT(during, kMemoryBoundKb)
            << "before the flood: " << before << " kB, after " << sent << " bytes sent";
        ASSERT_EQ(::close(fd), 0);
    }
    EXPECT_GT(sent, 0u);
    // The next client is served once the simulator has taken all that was sent: by then it
    // has had every byte of the flood in its hands.
    if (parse.endpoint.scheme == transport::Scheme::Rfc2217) {
        TelnetLine next(url);
        next.send(kReadWind);
        EXPECT_EQ(next.readData(kReadWindReplyLength).size(), kReadWindReplyLength);
    } else {
        NetLine next(url);
        EXPECT_EQ(next.transact(kReadWind, kReadWindReplyLength).size(), kReadWindReplyLength);
    }
    const long long after = DataKb(sim->pid());
    EXPECT_LT(after, kMemoryBoundKb) << "after " << sent << " bytes sent";
    RecordProperty("bytes_sent", std::to_string(sent));
    RecordProperty("memory_kb_after", std::to_string(after));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SimClientFlood,
    ::testing::Values(
        // Under strict framing a line that never falls silent is one frame without end.
        Flood{"StrictFramingNoSilence",
              {"--listen", "tcp://127.0.0.1:0", "--strict-framing"},
              {0x02, 0x03, 0x00, 0x00}},
        Flood{"Rfc2217StrictFramingDoubledFF",
              {"--listen", "rfc2217://127.0.0.1:0", "--strict-framing"},
              {kIac, kIac}},
        // Commands whose answers are never read.
        Flood{"Rfc2217UnreadAnswers",
              {"--listen", "rfc2217://127.0.0.1:0"},
              {kIac, kSb, kComPort, kPurgeData, 1, kIac, kSe}}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
