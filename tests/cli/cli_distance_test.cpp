// The command line through serial servers at the distances they are used at: a relay of the
// test's own holds every byte for a one-way latency (with jitter, order kept) between the
// command line and the simulator's listener or a real ser2net. Every sensor of a bus spread over
// several rates is found, once, at its own rate, whatever the round trip; a reply later than its
// wait is no fault of the request after it; a server that vanishes without closing ends a
// watch as a lost line.

#include "cli_process.h"
#include "delay_relay.h"
#include "rfc2217_stream.h"
#include "ser2net_process.h"
#include "tcp_connection.h"
#include "test_pty.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

enum class Server { SimulatorTcp, SimulatorRfc2217, Ser2netRaw, Ser2netRfc2217 };

bool IsRaw(Server server) {
    return server == Server::SimulatorTcp || server == Server::Ser2netRaw;
}

// A simulated bus behind one kind of server, and the relay in front of the server.
class DistantBus {
public:
    DistantBus(Server server, std::vector<std::string> simArgs, DelayRelay::Profile profile) {
        std::string direct;
        if (server == Server::SimulatorTcp || server == Server::SimulatorRfc2217) {
            simArgs.insert(simArgs.begin(), {"--listen", IsRaw(server) ? "tcp://127.0.0.1:0"
                                                                       : "rfc2217://127.0.0.1:0"});
            sim_ = std::make_unique<SimProcess>(simArgs);
            direct = sim_->devicePath();
        } else {
            sim_ = std::make_unique<SimProcess>(simArgs);
            ser2net_ = std::make_unique<Ser2netProcess>(sim_->devicePath());
            if (!ser2net_->ok()) {
                why_ = ser2net_->why();
                return;
            }
            direct = IsRaw(server) ? ser2net_->rawWhere() : ser2net_->rfc2217Where();
        }
        const std::size_t cut = direct.find("://") + 3;
        relay_ = std::make_unique<DelayRelay>(direct.substr(cut), profile);
        where_ = direct.substr(0, cut) + relay_->hostPort();
    }

    const std::string& where() const { return where_; }
    const std::string& why() const { return why_; }
    DelayRelay& relay() { return *relay_; }
    // HOST:PORT of the URL, as the messages name it.
    std::string hostPort() const { return where_.substr(where_.find("://") + 3); }

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Ser2netProcess> ser2net_;
    std::unique_ptr<DelayRelay> relay_;
    std::string where_;
    std::string why_;
};

DelayRelay::Profile RoundTrip(std::chrono::milliseconds roundTrip, double jitter) {
    DelayRelay::Profile profile;
    profile.oneWay = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip) / 2;
    profile.jitter = jitter;
    profile.seed = 29;
    return profile;
}

// The last line of a JSON scan: its summary.
Json Summary(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    if (lines.empty()) {
        return Json::object();
    }
    const Json last = Json::parse(lines.back(), nullptr, false);
    return last.is_object() && last.contains("summary") ? last.at("summary") : Json::object();
}

std::vector<std::pair<int, int>> FoundDevices(const Json& summary) {
    std::vector<std::pair<int, int>> found;
    if (summary.contains("devices")) {
        for (const Json& d : summary.at("devices")) {
            found.emplace_back(d.at("address").get<int>(), d.at("baud").get<int>());
        }
    }
    return found;
}

struct DistanceRow {
    std::string name;
    Server server;
    std::chrono::milliseconds roundTrip;
    double jitter;
};

void PrintTo(const DistanceRow& row, std::ostream* out) {
    *out << row.name;
}

std::string RowName(const ::testing::TestParamInfo<DistanceRow>& info) {
    return info.param.name;
}

// The network's timing in a summary: measured, and of the order of the relay's round trip.
void ExpectMeasured(const Json& summary, const DistanceRow& row) {
    ASSERT_TRUE(summary.contains("network")) << summary.dump();
    const Json& network = summary.at("network");
    ASSERT_TRUE(network.is_object()) << summary.dump();
    EXPECT_GT(network.at("samples").get<long>(), 0) << network.dump();
    const double measured = network.at("round_trip_ms").get<double>();
    const double roundTrip = static_cast<double>(row.roundTrip.count());
    // An answered request's round trip leaves out the sensor's turnaround allowance (20 ms), and
    // a loaded machine adds its own delays: the measure is near the relay's, not exact.
    EXPECT_GE(measured, roundTrip * 0.5 - 25) << network.dump();
    EXPECT_LE(measured, roundTrip * 1.5 + 100) << network.dump();
    EXPECT_GE(network.at("allowance_ms").get<double>(), measured) << network.dump();
}

// Scans the bus at a distance with the arguments given; the JSON summary when the scan found
// exactly the devices expected, with nothing garbled and the network measured.
Json ScanFinds(const DistanceRow& row, const std::vector<std::string>& simArgs,
               const std::vector<std::string>& scanArgs,
               const std::vector<std::pair<int, int>>& expected) {
    DistantBus bus(row.server, simArgs, RoundTrip(row.roundTrip, row.jitter));
    EXPECT_FALSE(bus.where().empty()) << bus.why();
    std::vector<std::string> args{"--port", bus.where(), "--json", "scan"};
    args.insert(args.end(), scanArgs.begin(), scanArgs.end());
    const CliResult r = RunCli(args);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const Json summary = Summary(r.out);
    EXPECT_EQ(FoundDevices(summary), expected) << r.out;
    EXPECT_TRUE(summary.contains("garbled") && summary.at("garbled").empty()) << r.out;
    ExpectMeasured(summary, row);
    return summary;
}

// A bus over several rates: 1 at 2400, 2 at 9600, 3 at 4800. Scanned at every rate over the
// COM-PORT-OPTION, each is found once, at its own rate.
class ScanAtADistance : public ::testing::TestWithParam<DistanceRow> {};

TEST_P(ScanAtADistance, FindsEverySensorOnceAtItsOwnRate) {
    ScanFinds(GetParam(), {"--address", "2", "--sensor", "1:baud=2400", "--sensor", "3:baud=4800"},
              {"--from", "1", "--to", "3", "--baud", "2400,4800,9600"},
              {{1, 2400}, {2, 9600}, {3, 4800}});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ScanAtADistance,
    ::testing::Values(DistanceRow{"Loopback", Server::SimulatorRfc2217, 0ms, 0},
                      DistanceRow{"Lan50", Server::SimulatorRfc2217, 50ms, 0},
                      DistanceRow{"Lan50Jitter", Server::SimulatorRfc2217, 50ms, 0.25},
                      DistanceRow{"Cellular200", Server::SimulatorRfc2217, 200ms, 0},
                      DistanceRow{"Cellular200Jitter", Server::SimulatorRfc2217, 200ms, 0.25},
                      DistanceRow{"Cellular600Jitter", Server::SimulatorRfc2217, 600ms, 0.25},
                      DistanceRow{"Ser2net200Jitter", Server::Ser2netRfc2217, 200ms, 0.25}),
    RowName);

// Over raw TCP the rate is the server's: the sensors at its rate (2 and 3 at 9600) are found,
// once each. The system's measure of the connection is the relay's, a loopback hop, so the first
// replies come after their wait: they are told apart, counted as late, and their addresses
// asked again.
class RawScanAtADistance : public ::testing::TestWithParam<DistanceRow> {};

TEST_P(RawScanAtADistance, FindsEverySensorOnce) {
    const DistanceRow& row = GetParam();
    const Json summary =
        ScanFinds(row, {"--address", "2,3"}, {"--from", "1", "--to", "5"}, {{2, 9600}, {3, 9600}});
    if (row.roundTrip >= 200ms && summary.contains("network")) {
        EXPECT_GE(summary.at("network").at("late_replies").get<int>(), 1) << summary.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RawScanAtADistance,
    ::testing::Values(DistanceRow{"Loopback", Server::SimulatorTcp, 0ms, 0},
                      DistanceRow{"Lan50Jitter", Server::SimulatorTcp, 50ms, 0.25},
                      DistanceRow{"Cellular200", Server::SimulatorTcp, 200ms, 0},
                      DistanceRow{"Cellular200Jitter", Server::SimulatorTcp, 200ms, 0.25},
                      DistanceRow{"Cellular600Jitter", Server::SimulatorTcp, 600ms, 0.25},
                      DistanceRow{"Ser2net200Jitter", Server::Ser2netRaw, 200ms, 0.25}),
    RowName);

class ReadAtADistance : public ::testing::TestWithParam<DistanceRow> {};

TEST_P(ReadAtADistance, Answers) {
    const DistanceRow& row = GetParam();
    DistantBus bus(row.server, {"--wind", "123"}, RoundTrip(row.roundTrip, row.jitter));
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r = RunCli({"--port", bus.where(), "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "register 0 (wind speed): 123\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ReadAtADistance,
    ::testing::Values(
        DistanceRow{"Rfc2217Loopback", Server::SimulatorRfc2217, 0ms, 0},
        DistanceRow{"Rfc2217Cellular200Jitter", Server::SimulatorRfc2217, 200ms, 0.25},
        DistanceRow{"Rfc2217Cellular600Jitter", Server::SimulatorRfc2217, 600ms, 0.25},
        DistanceRow{"RawCellular600Jitter", Server::SimulatorTcp, 600ms, 0.25}),
    RowName);

// --timeout gives the wait exactly, whatever the network measured: a reply 200 ms away is not
// waited for with --timeout 100.
TEST(TimeoutAtADistance, IsTheWaitGivenExactly) {
    DistantBus bus(Server::SimulatorRfc2217, {}, RoundTrip(200ms, 0));
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r =
        RunCli({"--port", bus.where(), "--timeout", "100", "--retries", "0", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no reply within 100 ms"), std::string::npos) << r.err;
}

// A watch over two sensors on a far raw line, told to wait 100 ms for replies 200 ms away: each
// reply comes while the next address is waited for. It is a late reply to its own request, not
// a reply "from another station" to the one waited for: no round counts a wrong-address fault.
TEST(WatchAtADistance, TakesALateReplyForWhatItIsNotForAFaultOfTheNext) {
    DistantBus bus(Server::SimulatorTcp, {"--address", "2,3"}, RoundTrip(200ms, 0));
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    CliProcess cli({"--port", bus.where(), "--timeout", "100", "--json", "watch", "--address",
                    "2,3", "--interval", "100"});
    ASSERT_TRUE(cli.waitForLines(6, 30s)) << cli.out();
    cli.signal(SIGINT);
    const CliResult r = cli.finish(30s);
    ASSERT_TRUE(r.exited) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    int late = 0;
    int summaries = 0;
    for (const std::string& line : lines) {
        const Json json = Json::parse(line, nullptr, false);
        if (!json.is_object() || !json.contains("summary")) {
            continue;
        }
        ++summaries;
        const Json& summary = json.at("summary");
        EXPECT_FALSE(summary.at("faults").contains("wrong_address")) << line;
        late = std::max(late, summary.at("network").at("late_replies").get<int>());
    }
    EXPECT_EQ(summaries, 2) << r.out;
    EXPECT_GE(late, 1) << r.out;
}

// A server that vanishes without closing (a mast's modem restarting): the watch's requests meet
// silence, the server is asked for its line's rate and does not answer, and the watch ends as on
// a lost line, within the bound on a server's silence and a few requests.
TEST(VanishedServer, EndsAWatchOverTheComPortOptionAsALostLine) {
    DistantBus bus(Server::SimulatorRfc2217, {}, RoundTrip(50ms, 0));
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    CliProcess cli({"--port", bus.where(), "watch", "--interval", "200"});
    ASSERT_TRUE(cli.waitForLines(2, 20s)) << cli.out();
    bus.relay().freeze();
    const auto frozenAt = std::chrono::steady_clock::now();
    const CliResult r = cli.finish(40s);
    const auto took = std::chrono::steady_clock::now() - frozenAt;
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string lost = "the connection to " + bus.hostPort() + " was lost";
    EXPECT_NE(r.err.find(lost + ": the server answered nothing for 10 s\n"), std::string::npos)
        << r.err;
    // 10 s of silence, the request that notices it, and its time-out.
    EXPECT_LT(took, 10s + 5s);
}

class SilentBus : public ::testing::TestWithParam<Server> {};

// A bus where nobody answers is not a vanished server: the server answers the questions put to
// it (its rate, the purges) whatever its bus does, and a watch of an empty address goes on well
// past the bound on a server's silence, until it is stopped.
TEST_P(SilentBus, IsNotTakenForAVanishedServer) {
    DistantBus bus(GetParam(), {}, RoundTrip(50ms, 0));
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    CliProcess cli({"--port", bus.where(), "--address", "9", "--retries", "0", "--timeout", "200",
                    "watch", "--interval", "100"});
    std::this_thread::sleep_for(transport::kServerSilenceBound + 2s); // the watch's own pace
    cli.signal(SIGINT);
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err.find("was lost"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("summary: "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, SilentBus,
                         ::testing::Values(Server::SimulatorRfc2217, Server::Ser2netRfc2217),
                         [](const auto& info) {
                             return info.param == Server::SimulatorRfc2217 ? "Simulator"
                                                                           : "Ser2net";
                         });

// Drops every packet to and from a port on loopback while it lives, as a server that vanished
// does (nftables, as root: a table of the test's own, removed at the end). A relay cannot play
// this over raw TCP: its own system acknowledges what it no longer forwards.
class DroppedPort {
public:
    explicit DroppedPort(int port) : table_("qv_vanish_" + std::to_string(::getpid())) {
        const std::string p = std::to_string(port);
        const std::string rules = "nft add table inet " + table_ + " && nft add chain inet " +
                                  table_ +
                                  " input '{ type filter hook input priority 0; }' && "
                                  "nft add rule inet " +
                                  table_ + " input tcp dport " + p + " drop && nft add rule inet " +
                                  table_ + " input tcp sport " + p + " drop";
        ok_ = std::system(rules.c_str()) == 0;
    }
    ~DroppedPort() {
        const std::string remove = "nft delete table inet " + table_ + " 2>/dev/null";
        static_cast<void>(std::system(remove.c_str()));
    }
    DroppedPort(const DroppedPort&) = delete;
    DroppedPort& operator=(const DroppedPort&) = delete;

    bool ok() const { return ok_; }

private:
    std::string table_;
    bool ok_ = false;
};

bool CanDropPackets() {
    return ::geteuid() == 0 && std::system("nft list tables > /dev/null 2>&1") == 0;
}

// Over raw TCP nothing but TCP itself can tell a vanished server from a silent bus: the requests
// go unacknowledged, and the bound on unacknowledged data ends the connection; the watch ends as
// on a lost line.
TEST(VanishedServer, EndsAWatchOverRawTcpAsALostLine) {
    if (!CanDropPackets()) {
        GTEST_SKIP() << "dropping a port's packets needs root and nftables (nft)";
    }
    SimProcess sim({"--listen", "tcp://127.0.0.1:0"});
    const std::string where = sim.devicePath();
    const std::string hostPort = where.substr(where.find("://") + 3);
    const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
    CliProcess cli({"--port", where, "--retries", "0", "watch", "--interval", "500"});
    ASSERT_TRUE(cli.waitForLines(2, 20s)) << cli.out();
    DroppedPort dropped(port);
    ASSERT_TRUE(dropped.ok()) << "nft refused the rules";
    const auto droppedAt = std::chrono::steady_clock::now();
    const CliResult r = cli.finish(transport::kUnacknowledgedBound + 20s);
    const auto took = std::chrono::steady_clock::now() - droppedAt;
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the connection to " + hostPort + " was lost"), std::string::npos)
        << r.err;
    // The bound, the poll in flight when it passed, and a retransmission's spacing.
    EXPECT_LT(took, transport::kUnacknowledgedBound + 10s);
}

} // namespace
} // namespace qv::test
