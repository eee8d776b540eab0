// The simulator's bus served as a MODBUS TCP gateway serves the RS485 bus behind it: a client of
// the test's own writes MBAP frames byte by byte, and two masters that know nothing of this
// tool, mbpoll and pymodbus's TCP client, read, write and meet an exception through it.

#include "endpoint.h"
#include "hostile_server.h"
#include "net_line.h"
#include "sim_line.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

constexpr char kGateway[] = "modbus-tcp://127.0.0.1:0";
// How long a child program (mbpoll, the python client) may take for a few requests.
constexpr std::chrono::milliseconds kProgramLimit{10000};

// A MODBUS TCP frame as a client writes it and a server answers: the transaction identifier,
// the protocol identifier 0, the length of the unit identifier and the PDU, the unit, the PDU.
Bytes Mbap(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes frame{static_cast<std::uint8_t>(transaction >> 8),
                static_cast<std::uint8_t>(transaction & 0xFF),
                0x00,
                0x00,
                static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length & 0xFF),
                unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

// Whether `bytes` hold `count` whole MBAP frames, each as long as its header says.
bool HoldsFrames(const Bytes& bytes, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes.size() < at + 6) {
            return false;
        }
        at += 6 + static_cast<std::size_t>(bytes[at + 4] << 8 | bytes[at + 5]);
    }
    return bytes.size() >= at;
}

Bytes ReadFrames(NetLine& line, std::size_t count = 1) {
    return line.readUntil([count](const Bytes& got) { return HoldsFrames(got, count); },
                          kReplyLimit);
}

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const Bytes kReadWind{0x03, 0x00, 0x00, 0x00, 0x01};
Bytes WindIs(std::uint16_t wind) {
    return {0x03, 0x02, static_cast<std::uint8_t>(wind >> 8),
            static_cast<std::uint8_t>(wind & 0xFF)};
}
// The gateway's own answer for a read that nobody on the bus answered.
const Bytes kReadNotAnswered{0x83, 0x0B};

// The address change as the tool sends it, to every sensor at unit 0: register 0x1000, one
// register, two bytes, the new address.
Bytes AddressChangeTo(std::uint8_t address) {
    return {0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, address};
}

std::uint16_t PortOf(const std::string& url) {
    const transport::EndpointParse parse = transport::ParseEndpoint(url);
    EXPECT_TRUE(parse.ok) << url;
    return parse.endpoint.port;
}

TEST(SimGateway, PrintsTheUrlWithThePortItGot) {
    SimProcess sim({"--listen", kGateway});
    const std::string prefix = "modbus-tcp://127.0.0.1:";
    ASSERT_TRUE(sim.devicePath().starts_with(prefix)) << sim.devicePath();
    EXPECT_NE(sim.devicePath(), prefix + "0");
}

// One request and its answer, as a client of the gateway sees them: the answer carries the
// request's transaction and unit identifiers whatever the bus said.
class SimGatewayExchange : public ::testing::TestWithParam<Exchange> {};

TEST_P(SimGatewayExchange, AnswersAsAGatewayDoes) {
    std::vector<std::string> args{"-v", "--listen", kGateway};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    SimProcess sim(args);
    NetLine line(sim.devicePath());
    line.send(GetParam().request);
    EXPECT_EQ(ReadFrames(line), GetParam().reply) << sim.stderrText();
}

const std::string kInfo = "GATEWAY-T01";

Bytes InfoReply() {
    Bytes pdu{0x26, static_cast<std::uint8_t>(kInfo.size())};
    pdu.insert(pdu.end(), kInfo.begin(), kInfo.end());
    return pdu;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimGatewayExchange,
    ::testing::Values(
        Exchange{"ReadOfTheWind", {"--wind", "42"}, Mbap(1, 2, kReadWind), Mbap(1, 2, WindIs(42))},
        Exchange{"TransactionEchoed",
                 {"--wind", "42"},
                 Mbap(0xFFFE, 2, kReadWind),
                 Mbap(0xFFFE, 2, WindIs(42))},
        Exchange{"WriteOfAParameterEchoed",
                 {},
                 Mbap(0x0102, 2, {0x06, 0x0A, 0x02, 0x03, 0x09}),
                 Mbap(0x0102, 2, {0x06, 0x0A, 0x02, 0x03, 0x09})},
        Exchange{"DeviceInformation",
                 {"--info", kInfo},
                 Mbap(7, 2, {0x26, 0x00, 0x00, 0x00, 0x05}),
                 Mbap(7, 2, InfoReply())},
        // The sensor answers the address read from its own address; the client is answered
        // at the unit it asked.
        Exchange{"UnitOfTheAddressReadEchoed",
                 {"--address", "7"},
                 Mbap(9, 250, kReadWind),
                 Mbap(9, 250, WindIs(7))},
        Exchange{"ExceptionOfTheSensorCarried",
                 {},
                 Mbap(3, 2, {0x03, 0x00, 0x07, 0x00, 0x02}),
                 Mbap(3, 2, {0x83, 0x02})},
        Exchange{"DeviceFailureOfTheSensorCarried",
                 {"--exception"},
                 Mbap(4, 2, kReadWind),
                 Mbap(4, 2, {0x83, 0x04})},
        // No answer on the bus: the gateway's own exception, with the request's function.
        Exchange{"AddressThatNobodyHas",
                 {"--address", "2"},
                 Mbap(5, 5, kReadWind),
                 Mbap(5, 5, kReadNotAnswered)},
        Exchange{"WriteToAnAddressThatNobodyHas",
                 {},
                 Mbap(6, 9, {0x06, 0x0A, 0x02, 0x03, 0x09}),
                 Mbap(6, 9, {0x86, 0x0B})},
        Exchange{"ReplyThatFailsItsCheck",
                 {"--corrupt-crc", "1"},
                 Mbap(8, 2, kReadWind),
                 Mbap(8, 2, kReadNotAnswered)},
        Exchange{"ReplyCutShort",
                 {"--truncate", "1"},
                 Mbap(8, 2, kReadWind),
                 Mbap(8, 2, kReadNotAnswered)},
        Exchange{"ReplyBehindNoise",
                 {"--garbage", "1", "--seed", "5"},
                 Mbap(8, 2, kReadWind),
                 Mbap(8, 2, kReadNotAnswered)},
        // The bus runs at --baud: a sensor that listens at another rate does not hear.
        Exchange{"SensorAtAnotherRate",
                 {"--sensor", "2:baud=19200"},
                 Mbap(8, 2, kReadWind),
                 Mbap(8, 2, kReadNotAnswered)},
        // A reply paced at the slowest rate, and a turnaround the wait was set for.
        Exchange{"PacedAtTheSlowestRate",
                 {"--baud", "2400", "--pace", "--wind", "3", "--info", kInfo},
                 Mbap(10, 2, {0x26, 0x00, 0x00, 0x00, 0x05}),
                 Mbap(10, 2, InfoReply())},
        Exchange{"SlowSensorWithinTheWait",
                 {"--latency", "200", "--wind", "11"},
                 Mbap(11, 2, kReadWind),
                 Mbap(11, 2, WindIs(11))},
        Exchange{"SlowSensorPastAShorterWait",
                 {"--latency", "200", "--response-timeout", "50"},
                 Mbap(12, 2, kReadWind),
                 Mbap(12, 2, kReadNotAnswered)}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

// Requests of two clients, interleaved, go on the one bus in the order they came, and each
// client gets its own answers in the order it asked: the first client's request for nobody
// holds the bus until the gateway gives up, and the others wait behind it.
TEST(SimGateway, TwoClientsGetTheirOwnAnswers) {
    SimProcess sim(
        {"-v", "--listen", kGateway, "--address", "2,7", "--wind", "20", "--sensor", "7:wind=70"});
    NetLine first(sim.devicePath());
    NetLine second(sim.devicePath());
    first.send(Mbap(1, 9, kReadWind));
    second.send(Mbap(1, 2, kReadWind));
    first.send(Mbap(2, 7, kReadWind));
    second.send(Mbap(2, 7, kReadWind));
    EXPECT_EQ(ReadFrames(first, 2), Concat(Mbap(1, 9, kReadNotAnswered), Mbap(2, 7, WindIs(70))))
        << sim.stderrText();
    EXPECT_EQ(ReadFrames(second, 2), Concat(Mbap(1, 2, WindIs(20)), Mbap(2, 7, WindIs(70))))
        << sim.stderrText();
}

// Unit 0 is every sensor: the address change goes on the bus and the sensor takes it, but a
// gateway answers nobody for a broadcast; the sensor's own reply on the bus is dropped.
TEST(SimGateway, BroadcastIsAnsweredToNobody) {
    SimProcess sim({"-v", "--listen", kGateway, "--address", "2", "--wind", "5"});
    NetLine line(sim.devicePath());
    line.send(Mbap(1, 0, AddressChangeTo(9)));
    ASSERT_TRUE(WaitForLog(sim, "tx 09 10")) << sim.stderrText();
    line.send(Mbap(2, 9, kReadWind));
    // The first bytes that come are the answer to the read at the new address.
    EXPECT_EQ(ReadFrames(line), Mbap(2, 9, WindIs(5))) << sim.stderrText();
}

// A header no MODBUS TCP peer sends means the client has lost its frames' edges: it is let go,
// and the other clients are served on.
struct Malformed {
    const char* name;
    Bytes bytes;
    const char* why; // as the -v log says it
    friend void PrintTo(const Malformed& row, std::ostream* os) { *os << row.name; }
};

class SimGatewayMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(SimGatewayMalformed, LetsOnlyThatClientGo) {
    SimProcess sim({"-v", "--listen", kGateway, "--wind", "6"});
    NetLine good(sim.devicePath());
    EXPECT_EQ((good.transact(Mbap(1, 2, kReadWind), Mbap(1, 2, WindIs(6)).size())),
              Mbap(1, 2, WindIs(6)));
    NetLine bad(sim.devicePath());
    bad.send(GetParam().bytes);
    EXPECT_TRUE(bad.read(1).empty());
    EXPECT_TRUE(bad.closedByServer());
    EXPECT_TRUE(WaitForLog(sim, "client " + bad.localAddress() +
                                    " was let go: it sent a header no MODBUS TCP peer sends (" +
                                    GetParam().why + ")"))
        << sim.stderrText();
    EXPECT_EQ((good.transact(Mbap(2, 2, kReadWind), Mbap(2, 2, WindIs(6)).size())),
              Mbap(2, 2, WindIs(6)));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, SimGatewayMalformed,
    ::testing::Values(Malformed{"ProtocolNotModbus",
                                {0x00, 0x01, 0x12, 0x34, 0x00, 0x06, 0x02, 0x03, 0x00, 0x00, 0x00,
                                 0x01},
                                "protocol identifier 0x1234 where MODBUS has 0"},
                      Malformed{"LengthZero",
                                {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02},
                                "length 0 below the shortest request's 3"},
                      Malformed{"LengthOfAFunctionAlone",
                                {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x02, 0x03},
                                "length 2 below the shortest request's 3"},
                      Malformed{"LengthPastTheLongestPdu",
                                {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x03},
                                "length 255 above the longest request's 254"},
                      Malformed{"LengthOfHttp",
                                {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'},
                                "protocol identifier 0x5420 where MODBUS has 0"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// A client that leaves while its request is on the bus, or waits for it, takes nothing with it:
// the one behind it is answered.
struct Leaving {
    const char* name;
    bool reset;
    friend void PrintTo(const Leaving& row, std::ostream* os) { *os << row.name; }
};

class SimGatewayLeaving : public ::testing::TestWithParam<Leaving> {};

TEST_P(SimGatewayLeaving, TheOthersGoOn) {
    SimProcess sim({"-v", "--listen", kGateway, "--wind", "8"});
    auto leaving = std::make_unique<NetLine>(sim.devicePath());
    NetLine staying(sim.devicePath());
    const std::string name = leaving->localAddress();
    leaving->send(Concat(Mbap(1, 9, kReadWind), Mbap(2, 2, kReadWind)));
    ASSERT_TRUE(WaitForLog(sim, "rx 09 03")) << sim.stderrText();
    staying.send(Mbap(1, 2, kReadWind));
    if (GetParam().reset) {
        leaving->reset();
    }
    leaving.reset();
    EXPECT_EQ(ReadFrames(staying), Mbap(1, 2, WindIs(8))) << sim.stderrText();
    EXPECT_TRUE(WaitForLog(sim, "client " + name + " left")) << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Ways, SimGatewayLeaving,
                         ::testing::Values(Leaving{"Close", false}, Leaving{"Reset", true}),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return std::string(info.param.name);
                         });

// Eight clients are served at once; one more is closed at once, and the eight are served on.
TEST(SimGateway, AClientBeyondEightIsClosedAtOnce) {
    SimProcess sim({"-v", "--listen", kGateway, "--wind", "9"});
    std::vector<std::unique_ptr<NetLine>> served;
    for (int i = 0; i < 8; ++i) {
        served.push_back(std::make_unique<NetLine>(sim.devicePath()));
        ASSERT_TRUE(WaitForLog(sim, "client " + served.back()->localAddress() + " connected"))
            << sim.stderrText();
    }
    NetLine beyond(sim.devicePath());
    EXPECT_TRUE(beyond.read(1).empty());
    EXPECT_TRUE(beyond.closedByServer());
    EXPECT_TRUE(WaitForLog(sim, "client " + beyond.localAddress() +
                                    " turned away at once: 8 clients are served already"))
        << sim.stderrText();
    for (std::size_t i = 0; i < served.size(); ++i) {
        const auto transaction = static_cast<std::uint16_t>(i);
        served[i]->send(Mbap(transaction, 2, kReadWind));
        EXPECT_EQ(ReadFrames(*served[i]), Mbap(transaction, 2, WindIs(9))) << sim.stderrText();
    }
}

// A client that sends requests without end and reads nothing is let go once more are waiting
// than the bus answers; what it sent never makes the simulator hold more than the bound, and a
// client beside it is served.
TEST(SimGateway, AFloodingClientIsBoundedAndLetGo) {
    SimProcess sim({"-v", "--listen", kGateway, "--wind", "12"});
    NetLine beside(sim.devicePath());
    NetLine flood(sim.devicePath());
    Bytes requests;
    for (std::uint16_t t = 0; requests.size() < 1024 * 1024; ++t) {
        const Bytes one = Mbap(t, 2, kReadWind);
        requests.insert(requests.end(), one.begin(), one.end());
    }
    const std::size_t sent = flood.sendWhileTaken(requests, kReplyLimit);
    EXPECT_GT(sent, 0u);
    flood.readUntil([](const Bytes&) { return false; }, kReplyLimit);
    EXPECT_TRUE(flood.closedByServer()) << "sent " << sent << " bytes";
    EXPECT_TRUE(WaitForLog(sim, "client " + flood.localAddress() +
                                    " was let go: it sends requests faster than the bus "
                                    "answers, 16 wait already"))
        << sim.stderrText();
    EXPECT_LT(MemoryKbOf(sim.pid()), kMemoryBoundKb);
    beside.send(Mbap(1, 2, kReadWind));
    EXPECT_EQ(ReadFrames(beside), Mbap(1, 2, WindIs(12))) << sim.stderrText();
}

// The path of `program` as PATH finds it; empty when it is not installed.
std::string Installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// mbpoll's MODBUS TCP client: one poll (-1) of holding registers numbered from 1, or from 0 with
// -0, or a write of the values after the host.
struct Poll {
    const char* name;
    std::vector<std::string> args; // before the port and the host
    std::vector<std::string> values;
    int status;
    const char* out; // found in standard output
    const char* err; // found in standard error
    friend void PrintTo(const Poll& row, std::ostream* os) { *os << row.name; }
};

class SimGatewayMbpoll : public ::testing::TestWithParam<Poll> {};

WatchedEnd RunMbpoll(const std::string& mbpoll, const SimProcess& sim,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv{mbpoll, "-m", "tcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-1", "-p", std::to_string(PortOf(sim.devicePath())), "127.0.0.1"});
    argv.insert(argv.end(), values.begin(), values.end());
    WatchedChild child(argv);
    return child.finish(kProgramLimit);
}

TEST_P(SimGatewayMbpoll, Answers) {
    const std::string mbpoll = Installed("mbpoll");
    if (mbpoll.empty()) {
        GTEST_SKIP() << "mbpoll is not installed (apt install mbpoll)";
    }
    SimProcess sim({"-v", "--listen", kGateway, "--address", "2", "--wind", "42"});
    const WatchedEnd end = RunMbpoll(mbpoll, sim, GetParam().args, GetParam().values);
    ASSERT_TRUE(end.ended && end.exited) << end.err;
    EXPECT_EQ(end.status, GetParam().status) << end.out << end.err;
    EXPECT_NE(end.out.find(GetParam().out), std::string::npos) << end.out;
    EXPECT_NE(end.err.find(GetParam().err), std::string::npos) << end.err;
}

INSTANTIATE_TEST_SUITE_P(
    Polls, SimGatewayMbpoll,
    ::testing::Values(
        Poll{"ReadsTheWind", {"-a", "2", "-r", "1", "-c", "1"}, {}, 0, "[1]: \t42", ""},
        Poll{"ReadsFromZero", {"-a", "2", "-0", "-r", "0", "-c", "2"}, {}, 0, "[1]: \t10000", ""},
        Poll{"WritesAParameter",
             {"-a", "2", "-0", "-r", "2562"},
             {"777"},
             0,
             "Written 1 references.",
             ""},
        Poll{"NamesTheGatewaysException",
             {"-a", "5", "-r", "1", "-c", "1"},
             {},
             1,
             "",
             "Target device failed to respond"},
        Poll{"NamesTheSensorsException",
             {"-a", "2", "-r", "8", "-c", "2"},
             {},
             1,
             "",
             "Illegal data address"}),
    [](const ::testing::TestParamInfo<Poll>& info) { return std::string(info.param.name); });

// What mbpoll writes through the gateway is what it reads back.
TEST(SimGateway, MbpollReadsBackWhatItWrote) {
    const std::string mbpoll = Installed("mbpoll");
    if (mbpoll.empty()) {
        GTEST_SKIP() << "mbpoll is not installed (apt install mbpoll)";
    }
    SimProcess sim({"-v", "--listen", kGateway, "--address", "7"});
    const WatchedEnd wrote = RunMbpoll(mbpoll, sim, {"-a", "7", "-0", "-r", "2562"}, {"1234"});
    ASSERT_TRUE(wrote.ended && wrote.exited && wrote.status == 0) << wrote.out << wrote.err;
    const WatchedEnd read = RunMbpoll(mbpoll, sim, {"-a", "7", "-0", "-r", "2", "-c", "1"});
    ASSERT_TRUE(read.ended && read.exited && read.status == 0) << read.out << read.err;
    EXPECT_NE(read.out.find("[2]: \t1234"), std::string::npos) << read.out;
}

// pymodbus's TCP client (tests/sim/pymodbus_client.py) reads the wind, writes a parameter and
// reads it back, and meets the gateway's exception at an address nobody has.
TEST(SimGateway, PymodbusClientReadsWritesAndMeetsTheException) {
    const std::string python = QV_PYTHON3;
    if (python.empty()) {
        GTEST_SKIP() << "python3 is not installed (apt install python3-pymodbus)";
    }
    SimProcess sim({"-v", "--listen", kGateway, "--address", "2", "--wind", "31"});
    WatchedChild child({python, QV_PYMODBUS_CLIENT, "127.0.0.1",
                        std::to_string(PortOf(sim.devicePath())), "2", "9"});
    const WatchedEnd end = child.finish(kProgramLimit);
    ASSERT_TRUE(end.ended && end.exited) << end.err;
    if (end.status == 77) {
        GTEST_SKIP() << end.err << " (apt install python3-pymodbus python3-serial-asyncio)";
    }
    EXPECT_EQ(end.status, 0) << end.err << sim.stderrText();
    EXPECT_EQ(end.out, "wind 31\n"
                       "wrote 777 at 0x0a02\n"
                       "read back 777\n"
                       "unit 9: exception 0x0b\n")
        << end.err;
}

} // namespace
} // namespace qv::test
