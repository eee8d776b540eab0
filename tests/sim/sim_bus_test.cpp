// Several simulated sensors on one line: each answers its own address only, the requests that
// reach all of them collide, a sensor hears only its own rate, turnaround, and the standard
// MODBUS framing against the tolerant framing of the real sensor.

#include "sim_line.h"

#include "requests.h"

#include <cerrno>
#include <modbus.h>
#include <ostream>
#include <poll.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

const Bytes kAddressRead{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81};

Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes AddressChange(std::uint8_t newAddress) {
    return WithCrc({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, newAddress});
}

// True when some run of at least four bytes (the shortest frame a master takes) passes the CRC.
bool HoldsAFrame(const Bytes& line) {
    for (std::size_t start = 0; start + 4 <= line.size(); ++start) {
        for (std::size_t length = 4; start + length <= line.size(); ++length) {
            if (CrcOk(std::span(line).subspan(start, length))) {
                return true;
            }
        }
    }
    return false;
}

// What came back when every sensor answered at once: about as many bytes as one of the equally
// long replies (the later ones start a few bits behind and may spill into one more character),
// but no frame a master could take.
void ExpectCollision(const Bytes& got, std::size_t replyLength) {
    EXPECT_GE(got.size(), replyLength);
    EXPECT_LE(got.size(), replyLength + 1);
    EXPECT_FALSE(HoldsAFrame(got)) << "a valid frame came through the collision";
}

// --- Three sensors, each with its own registers ------------------------------------------------

const std::vector<std::string> kThreeSensors{"--address", "2,3,7",
                                             "--sensor",  "2:wind=20",
                                             "--sensor",  "3:wind=30,info=SENSOR-3",
                                             "--sensor",  "7:wind=70,info=SENSOR-7"};

// One request to the bus of three and the exact reply it must get.
struct BusExchange {
    const char* name;
    Bytes request;
    Bytes reply;

    friend void PrintTo(const BusExchange& row, std::ostream* os) { *os << row.name; }
};

class SimThreeSensors : public SimFixture, public ::testing::WithParamInterface<BusExchange> {};

TEST_P(SimThreeSensors, OnlyTheAddressedSensorAnswers) {
    start(kThreeSensors);
    const BusExchange& row = GetParam();
    line().send(row.request);
    EXPECT_EQ(line().readBurst(), row.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimThreeSensors,
    ::testing::Values(
        BusExchange{"WindAt2", ToolPoll(2, 3, 0, 1), WithCrc({0x02, 0x03, 0x02, 0x00, 20})},
        BusExchange{"WindAt3", ToolPoll(3, 3, 0, 1), WithCrc({0x03, 0x03, 0x02, 0x00, 30})},
        BusExchange{"WindAt7", ToolPoll(7, 3, 0, 1), WithCrc({0x07, 0x03, 0x02, 0x00, 70})},
        BusExchange{"InfoAt3", WithCrc({0x03, 0x26, 0x00, 0x00, 0x00, 0x05}),
                    WithCrc(Concat({0x03, 0x26, 0x0B}, Text("SENSOR-3   ")))},
        BusExchange{"InfoAt2TheDefault", WithCrc({0x02, 0x26, 0x00, 0x00, 0x00, 0x05}),
                    WithCrc(Concat({0x02, 0x26, 0x0B}, Text("QV2716E-V10")))},
        BusExchange{"WriteAt7EchoedBy7Only", WithCrc({0x07, 0x06, 0x0A, 0x02, 0x03, 0x09}),
                    WithCrc({0x07, 0x06, 0x0A, 0x02, 0x03, 0x09})},
        BusExchange{"NobodyAt5", ToolPoll(5, 3, 0, 1), {}}),
    [](const ::testing::TestParamInfo<BusExchange>& info) { return std::string(info.param.name); });

TEST_F(SimThreeSensors, AWriteChangesOnlyTheRegistersOfItsSensor) {
    start(kThreeSensors);
    const Bytes write = WithCrc({0x03, 0x06, 0x0A, 0x02, 0x03, 0x09}); // offset 777 at 3
    ASSERT_EQ(line().transact(write, write.size()), write);
    for (const auto& [address, offset] :
         std::vector<std::pair<std::uint8_t, std::uint16_t>>{{2, 500}, {3, 777}, {7, 500}}) {
        const Bytes reply = line().transact(ToolPoll(address, 3, 2, 1), 7);
        ASSERT_EQ(reply.size(), 7u) << "address " << int{address};
        EXPECT_EQ(reply[0], address);
        EXPECT_EQ(RegisterValues(reply).at(0), offset) << "address " << int{address};
    }
}

// A sensor named only by --sensor joins those of --address; one named twice is two sensors.
TEST_F(SimThreeSensors, SensorOptionAddsASensorWhereThereIsNone) {
    start({"--address", "2", "--wind", "1", "--sensor", "9:wind=9"});
    EXPECT_EQ(line().transact(ToolPoll(2, 3, 0, 1), 7), WithCrc({0x02, 0x03, 0x02, 0x00, 1}));
    EXPECT_EQ(line().transact(ToolPoll(9, 3, 0, 1), 7), WithCrc({0x09, 0x03, 0x02, 0x00, 9}));
}

// --- Requests that reach every sensor ---------------------------------------------------------

using SimCollision = SimFixture;

TEST_F(SimCollision, AddressChangeThroughZeroMovesEverySensorAndTheRepliesCollide) {
    start({"--address", "2,3,7", "--wind", "1"});
    line().send(AddressChange(5));
    ExpectCollision(line().readBurst(), 8);

    // Every sensor took the new address: nobody is left at the old ones, and a poll at the new
    // one is answered by all three at once.
    for (const std::uint8_t old : {2, 3, 7}) {
        line().send(ToolPoll(old, 3, 0, 1));
        EXPECT_TRUE(line().read(1, kSilence).empty()) << "address " << int{old} << " answered";
    }
    line().send(ToolPoll(5, 3, 0, 1));
    ExpectCollision(line().readBurst(), 7);
}

TEST_F(SimCollision, AddressReadAt250WithSeveralSensorsCollides) {
    start({"--address", "2,3,7"});
    line().send(kAddressRead);
    ExpectCollision(line().readBurst(), 7);
}

TEST_F(SimCollision, TwoSensorsAtOneAddressCollide) {
    start({"--address", "4,4", "--wind", "9"});
    line().send(ToolPoll(4, 3, 0, 1));
    ExpectCollision(line().readBurst(), 7);
}

// Replies that do not overlap on the line do not collide: the second sensor's turnaround lets
// the first reply end before it starts.
TEST_F(SimCollision, RepliesApartInTimeComeOneAfterTheOther) {
    start({"--address", "2,3", "--sensor", "3:latency=300"});
    line().send(kAddressRead);
    EXPECT_EQ(line().read(14), Concat(WithCrc({0x02, 0x03, 0x02, 0x00, 0x02}),
                                      WithCrc({0x03, 0x03, 0x02, 0x00, 0x03})));
}

// With one sensor on the line both keep their meaning: answered, no collision.
TEST_F(SimCollision, OneSensorAnswersTheAddressChangeAndTheAddressRead) {
    start({"--address", "3"});
    EXPECT_EQ(line().transact(AddressChange(6), 8), WithCrc({0x06, 0x10, 0x10, 0x06, 0x00, 0x01}));
    EXPECT_EQ(line().transact(kAddressRead, 7), WithCrc({0x06, 0x03, 0x02, 0x00, 0x06}));
}

// --- Rates -----------------------------------------------------------------------------------

// The line at one rate and which of the sensors 2 (at 9600) and 3 (at 4800) answer.
struct RateRow {
    const char* name;
    std::vector<std::string> extra;
    int lineBaud;
    bool twoAnswers;
    bool threeAnswers;

    friend void PrintTo(const RateRow& row, std::ostream* os) { *os << row.name; }
};

class SimRates : public SimFixture, public ::testing::WithParamInterface<RateRow> {};

TEST_P(SimRates, OnlyTheSensorsAtTheLinesRateAnswer) {
    const RateRow& row = GetParam();
    std::vector<std::string> args{"--address", "2,3", "--sensor", "3:baud=4800", "--wind", "1"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    start(args, row.lineBaud);
    for (const auto& [address, answers] : {std::pair<std::uint8_t, bool>{2, row.twoAnswers},
                                           std::pair<std::uint8_t, bool>{3, row.threeAnswers}}) {
        line().send(ToolPoll(address, 3, 0, 1));
        const Bytes expected = answers ? WithCrc({address, 0x03, 0x02, 0x00, 1}) : Bytes{};
        EXPECT_EQ(line().readBurst(), expected) << "address " << int{address};
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SimRates,
                         ::testing::Values(RateRow{"At9600", {}, 9600, true, false},
                                           RateRow{"At4800", {}, 4800, false, true},
                                           RateRow{"At19200NobodyListens", {}, 19200, false, false},
                                           RateRow{"At4800Paced", {"--pace"}, 4800, false, true},
                                           RateRow{"At9600Paced", {"--pace"}, 9600, true, false}),
                         [](const ::testing::TestParamInfo<RateRow>& info) {
                             return std::string(info.param.name);
                         });

// A scan tries one rate after another on the same open line.
TEST_F(SimRates, ARateChangeOnTheOpenLineIsHeard) {
    start({"--baud", "19200", "--wind", "3"});
    line().send(ToolPoll(2, 3, 0, 1));
    EXPECT_TRUE(line().read(1, kSilence).empty()) << "answered at 9600";
    line().setBaud(19200);
    EXPECT_EQ(line().transact(ToolPoll(2, 3, 0, 1), 7), WithCrc({0x02, 0x03, 0x02, 0x00, 3}));
}

// The sensor at another rate did not even act on a request it could not read.
TEST_F(SimRates, AnAddressChangeAtAnotherRateLeavesTheSensorWhereItWas) {
    start({"--sensor", "2:baud=4800"}, 9600);
    line().send(AddressChange(8));
    EXPECT_TRUE(line().read(1, kSilence).empty());
    line().setBaud(4800);
    EXPECT_EQ(line().transact(kAddressRead, 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x02}));
}

// --- Turnaround ------------------------------------------------------------------------------

// The latency, and how long the test looks for an early byte: well inside the latency, so that
// a slow machine can only make the early look shorter, never the reply earlier.
constexpr std::chrono::milliseconds kLatency{600};
constexpr std::chrono::milliseconds kEarlyLook{200};

class SimLatency : public SimFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimLatency, NoReplyByteBeforeTheLatencyHasPassed) {
    const std::string option = GetParam();
    start(
        option == "--latency"
            ? std::vector<std::string>{"--latency", std::to_string(kLatency.count()), "--wind", "4"}
            : std::vector<std::string>{"--address", "2,3", "--wind", "4", "--sensor",
                                       "2:latency=" + std::to_string(kLatency.count())});
    line().send(ToolPoll(2, 3, 0, 1));
    pollfd early{line().fd(), POLLIN, 0};
    EXPECT_EQ(poll(&early, 1, static_cast<int>(kEarlyLook.count())), 0)
        << "a reply byte came before the latency had passed";
    EXPECT_EQ(line().read(7), WithCrc({0x02, 0x03, 0x02, 0x00, 4}));
}

INSTANTIATE_TEST_SUITE_P(Options, SimLatency, ::testing::Values("--latency", "--sensor"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 2);
                         });

// --- Framing ---------------------------------------------------------------------------------

// The window's poll, nine bytes with the trailing 0x00, as the protocol core builds it: the
// real sensor's framing takes the request and leaves the zero; a standard slave sees a frame
// one byte too long and stays silent. This is the tool's known behaviour against standard
// MODBUS slaves.
struct WindowPollRow {
    const char* name;
    std::vector<std::string> args;
    bool answered;

    friend void PrintTo(const WindowPollRow& row, std::ostream* os) { *os << row.name; }
};

class SimWindowPoll : public SimFixture, public ::testing::WithParamInterface<WindowPollRow> {};

TEST_P(SimWindowPoll, TrailingZeroAgainstEachFraming) {
    start(GetParam().args);
    const Request poll = PollRequest(2, 3, 0, 1);
    ASSERT_EQ(poll.frame.size(), 9u);
    ASSERT_EQ(poll.frame.back(), 0x00);
    line().send(poll.frame);
    const Bytes expected = GetParam().answered ? WithCrc({0x02, 0x03, 0x02, 0x00, 0x0C}) : Bytes{};
    EXPECT_EQ(line().readBurst(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, SimWindowPoll,
    ::testing::Values(WindowPollRow{"TolerantSensorAnswers", {"--wind", "12"}, true},
                      WindowPollRow{
                          "StandardSlaveIsSilent", {"--wind", "12", "--strict-framing"}, false}),
    [](const ::testing::TestParamInfo<WindowPollRow>& info) {
        return std::string(info.param.name);
    });

using SimStrictFraming = SimFixture;

TEST_F(SimStrictFraming, AnExactRequestIsAnswered) {
    start({"--wind", "12", "--strict-framing"});
    const Request poll = PollRequest(2, 3, 0, 1);
    const Bytes request(poll.frame.begin(), poll.frame.begin() + 8);
    EXPECT_EQ(line().transact(request, 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x0C}));
}

// Two requests with no silence between them are one frame to a standard slave.
TEST_F(SimStrictFraming, RequestsBackToBackAreOneBadFrame) {
    start({"--wind", "12", "--strict-framing"});
    const Bytes request = WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01});
    line().send(Concat(request, request));
    EXPECT_TRUE(line().read(1, kSilence).empty());
    EXPECT_EQ(line().transact(request, 7), WithCrc({0x02, 0x03, 0x02, 0x00, 0x0C}));
}

// A silence inside a request splits it into two frames, neither of them a request. The test
// sends the second half only once the simulator has closed the first frame (its log says so).
TEST_F(SimStrictFraming, SilenceSplitsARequest) {
    start({"-v", "--wind", "12", "--strict-framing"});
    const Bytes request = WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01});
    line().send(std::span(request).first(4));
    ASSERT_TRUE(WaitForLog(sim(), "discarded 02 03 00 00\n")) << sim().stderrText();
    line().send(std::span(request).subspan(4));
    EXPECT_TRUE(line().read(1, kSilence).empty()) << "the halves were joined";
    EXPECT_TRUE(WaitForLog(sim(), "discarded 00 01 84 39\n")) << sim().stderrText();
}

// libmodbus, a standard master, sends exact frames: the strict simulator serves it.
TEST(SimStrictModbus, LibmodbusReadsAndWrites) {
    SimProcess sim({"--strict-framing", "--address", "2,5", "--sensor", "5:wind=55"});
    modbus_t* ctx = modbus_new_rtu(sim.devicePath().c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_response_timeout(ctx, 2, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    ASSERT_EQ(modbus_set_slave(ctx, 5), 0);
    std::uint16_t values[2] = {};
    EXPECT_EQ(modbus_read_registers(ctx, 0, 2, values), 2) << modbus_strerror(errno);
    EXPECT_EQ(values[0], 55);
    EXPECT_EQ(values[1], 10000);
    EXPECT_EQ(modbus_write_register(ctx, 0x0A02, 321), 1) << modbus_strerror(errno);
    modbus_close(ctx);
    modbus_free(ctx);
}

} // namespace
} // namespace qv::test
