// The command line through a server on the network: every command over raw TCP and over Telnet
// with the COM-PORT-OPTION, against the simulator serving its bus on a socket and against
// Debian's ser2net in front of the simulator's pseudo-terminal, and through the simulator as a
// MODBUS TCP gateway; a scan that sets each rate on the far line, and one through the gateway; a
// server that dies, refuses, never answers or cannot be found.

#include "cli_process.h"
#include "loopback.h"
#include "process_probe.h"
#include "ser2net_process.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// How the bus is reached.
enum class Server {
    SimulatorTcp,     // qv2716e-sim --listen tcp://
    SimulatorRfc2217, // qv2716e-sim --listen rfc2217://
    Ser2netRaw,       // ser2net's raw TCP port in front of the simulator's pseudo-terminal
    Ser2netRfc2217,   // ser2net's telnet(rfc2217) port in front of it
    SimulatorGateway, // qv2716e-sim --listen modbus-tcp://: a MODBUS TCP gateway to its bus
};

std::string ServerName(Server server) {
    switch (server) {
    case Server::SimulatorTcp:
        return "SimulatorTcp";
    case Server::SimulatorRfc2217:
        return "SimulatorRfc2217";
    case Server::Ser2netRaw:
        return "Ser2netRaw";
    case Server::Ser2netRfc2217:
        return "Ser2netRfc2217";
    case Server::SimulatorGateway:
        return "SimulatorGateway";
    }
    return "?";
}

std::string ListenUrl(Server server) {
    switch (server) {
    case Server::SimulatorRfc2217:
        return "rfc2217://127.0.0.1:0";
    case Server::SimulatorGateway:
        return "modbus-tcp://127.0.0.1:0";
    default:
        return "tcp://127.0.0.1:0";
    }
}

// A simulated bus behind one kind of server, and the URL that reaches it.
class ServedBus {
public:
    ServedBus(Server server, std::vector<std::string> simArgs) {
        if (server == Server::SimulatorTcp || server == Server::SimulatorRfc2217 ||
            server == Server::SimulatorGateway) {
            simArgs.insert(simArgs.begin(), {"--listen", ListenUrl(server)});
            sim_ = std::make_unique<SimProcess>(simArgs);
            where_ = sim_->devicePath();
            return;
        }
        sim_ = std::make_unique<SimProcess>(simArgs);
        ser2net_ = std::make_unique<Ser2netProcess>(sim_->devicePath());
        if (ser2net_->ok()) {
            where_ = server == Server::Ser2netRaw ? ser2net_->rawWhere() : ser2net_->rfc2217Where();
        }
    }

    // Empty, with why() saying so, when the server did not come up.
    const std::string& where() const { return where_; }
    std::string why() const { return ser2net_ ? ser2net_->why() : std::string(); }
    Ser2netProcess* ser2net() { return ser2net_.get(); }
    // Ends the server: ser2net, or the simulator that is its own server.
    void killServer() {
        if (ser2net_) {
            ser2net_->kill();
        } else {
            sim_->stop();
        }
    }

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Ser2netProcess> ser2net_;
    std::string where_;
};

const std::vector<Server> kServers{Server::SimulatorTcp, Server::SimulatorRfc2217,
                                   Server::Ser2netRaw, Server::Ser2netRfc2217,
                                   Server::SimulatorGateway};

struct CommandRow {
    std::string name;
    std::vector<std::string> cli;
    std::string out;
};

const std::vector<CommandRow> kCommands{
    {"Read",
     {"read", "--count", "2"},
     "register 0 (wind speed): 123\nregister 1 (scaling coefficient): 1.0000\n"},
    {"Info", {"info"}, "device information: QV2716E-V10\n"},
    {"GetAddress", {"get-address"}, "address: 2\n"},
    {"WriteParam",
     {"write-param", "2", "750"},
     "parameter 2 (offset): wrote 750; read back holding register 2: 750, confirmed\n"},
    {"SetAddress",
     {"set-address", "7"},
     "address changed to 7: confirmed, the sensor answers at 7\n"},
};

class ThroughAServer : public ::testing::TestWithParam<std::tuple<Server, CommandRow>> {};

TEST_P(ThroughAServer, EachCommandDoesWhatItDoesOnALocalPort) {
    const auto& [server, row] = GetParam();
    ServedBus bus(server, {"--wind", "123"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    std::vector<std::string> args{"--port", bus.where()};
    args.insert(args.end(), row.cli.begin(), row.cli.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
}

INSTANTIATE_TEST_SUITE_P(Cli, ThroughAServer,
                         ::testing::Combine(::testing::ValuesIn(kServers),
                                            ::testing::ValuesIn(kCommands)),
                         [](const auto& info) {
                             return ServerName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

class BackupThroughAServer : public ::testing::TestWithParam<Server> {};

// A calibration copied from one sensor onto another on a far bus: the backup's reads and the
// restore's writes and confirmations all cross the server.
TEST_P(BackupThroughAServer, CopiesOneSensorsCalibrationOntoAnother) {
    ServedBus bus(GetParam(), {"--address", "2,5"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult w = RunCli({"--port", bus.where(), "write-param", "2", "750"});
    ASSERT_EQ(w.status, 0) << w.err;
    TempDir files;
    const std::string file = files.file("sensor2.json");
    const CliResult b = RunCli({"--port", bus.where(), "backup", "--out", file});
    ASSERT_EQ(b.status, 0) << b.err;
    const CliResult r = RunCli({"--port", bus.where(), "--address", "5", "restore", file});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const CliResult read =
        RunCli({"--port", bus.where(), "--address", "5", "read", "--start", "2"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "register 2 (offset): 750\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, BackupThroughAServer,
                         ::testing::Values(Server::SimulatorTcp, Server::Ser2netRfc2217,
                                           Server::SimulatorGateway),
                         [](const auto& info) { return ServerName(info.param); });

// The summary line of a JSON scan: the devices found, as address and rate.
std::vector<std::pair<int, int>> FoundDevices(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    if (lines.empty()) {
        return {};
    }
    const Json summary = Json::parse(lines.back()).at("summary");
    std::vector<std::pair<int, int>> found;
    for (const Json& d : summary.at("devices")) {
        found.emplace_back(d.at("address").get<int>(), d.at("baud").get<int>());
    }
    return found;
}

class ScanOverTheComPortOption : public ::testing::TestWithParam<Server> {};

// Each sensor hears only requests at its own rate: finding each at its own rate, and at no other,
// shows that every rate reached the far line.
TEST_P(ScanOverTheComPortOption, FindsEachSensorAtItsOwnRateOnly) {
    ServedBus bus(GetParam(), {"--address", "2", "--sensor", "1:baud=2400", "--sensor",
                               "3:baud=4800", "--sensor", "4:baud=19200"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r = RunCli(
        {"--port", bus.where(), "--json", "scan", "--from", "1", "--to", "4", "--baud", "all"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<int, int>> expected{{1, 2400}, {2, 9600}, {3, 4800}, {4, 19200}};
    EXPECT_EQ(FoundDevices(r.out), expected) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, ScanOverTheComPortOption,
                         ::testing::Values(Server::SimulatorRfc2217, Server::Ser2netRfc2217),
                         [](const auto& info) { return ServerName(info.param); });

TEST(ScanOverRawTcp, AtOneRateFindsTheSensorsAtThatRate) {
    ServedBus bus(Server::Ser2netRaw, {"--address", "2,3", "--sensor", "1:baud=4800"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r =
        RunCli({"--port", bus.where(), "--json", "scan", "--from", "1", "--to", "3"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<int, int>> expected{{2, 9600}, {3, 9600}};
    EXPECT_EQ(FoundDevices(r.out), expected) << r.out;
}

// Through a MODBUS TCP gateway every address gets an answer: the device's, or the gateway's 0x0B
// for nobody there, which is no device.
TEST(ScanThroughAGateway, FindsTheSensorsOfItsBusAndNobodyWhereItAnswers0B) {
    ServedBus bus(Server::SimulatorGateway, {"--address", "2,7"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r =
        RunCli({"--port", bus.where(), "--json", "scan", "--from", "1", "--to", "12"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<int, int>> expected{{2, 9600}, {7, 9600}};
    EXPECT_EQ(FoundDevices(r.out), expected) << r.out;
}

// The gateway's 0x0B comes after its own wait for its bus: the scan's measure of the network
// leaves it out, or every silent address would seem a round trip of that wait.
TEST(ScanThroughAGateway, TheGatewaysWaitIsNoMeasureOfTheNetwork) {
    ServedBus bus(Server::SimulatorGateway, {"--address", "5", "--response-timeout", "400"});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r =
        RunCli({"--port", bus.where(), "--json", "scan", "--from", "1", "--to", "5"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<int, int>> expected{{5, 9600}};
    EXPECT_EQ(FoundDevices(r.out), expected) << r.out;
    const Json network = Json::parse(Lines(r.out).back()).at("summary").at("network");
    // On loopback the network's round trip is a millisecond or so and its allowance a few;
    // taken for round trips, the gateway's 400 ms would have raised the allowance to hundreds.
    EXPECT_LT(network.at("round_trip_ms").get<double>(), 50.0) << network.dump();
    EXPECT_LT(network.at("allowance_ms").get<double>(), 100.0) << network.dump();
}

// A gateway's bus keeps the rate set on the gateway, as a raw TCP server's line does.
TEST(ScanThroughAGateway, AtSeveralRatesIsRefusedInTheGatewaysWords) {
    ServedBus bus(Server::SimulatorGateway, {});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    const CliResult r = RunCli({"--port", bus.where(), "scan", "--baud", "2400,9600"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + bus.where() +
                         ": a scan at several rates cannot set the rate of a MODBUS TCP "
                         "gateway's bus; scan at the rate set on the gateway (--baud RATE)\n");
    EXPECT_EQ(r.out, "");
}

// The server's line keeps its rate over raw TCP: a scan at several rates would report rates it
// never tried. It is refused before a byte goes out.
TEST(ScanOverRawTcp, AtSeveralRatesIsRefusedAndSendsNothing) {
    Listener server;
    ASSERT_TRUE(server.ok());
    const std::string where = "tcp://" + server.hostPort();
    CliProcess cli({"--port", where, "scan", "--baud", "2400,9600"});
    const int connection = server.accept();
    ASSERT_GE(connection, 0);
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + where +
                         ": a scan at several rates cannot set the rate of a serial server's line "
                         "over raw TCP; scan at the rate set on the server (--baud RATE), or "
                         "reach the server through rfc2217://\n");
    EXPECT_EQ(r.out, "");
    // The program has ended: what it sent is all there, and it sent nothing.
    char byte = 0;
    EXPECT_EQ(::recv(connection, &byte, 1, 0), 0) << "a byte reached the server";
    ::close(connection);
}

class ServerKilled : public ::testing::TestWithParam<Server> {};

// A server that dies takes the line with it, as a pulled adapter does: the watch ends at once
// with its summary and the reason, and spins on nothing meanwhile.
TEST_P(ServerKilled, EndsAWatchAtOnceWithItsSummary) {
    ServedBus bus(GetParam(), {});
    ASSERT_FALSE(bus.where().empty()) << bus.why();
    CliProcess cli({"--port", bus.where(), "--timeout", "60000", "--retries", "0", "watch",
                    "--interval", "100"});
    ASSERT_TRUE(cli.waitForLines(1, 10s)) << cli.out();
    bus.killServer();
    const double cpuAtLoss = CpuSecondsOf(cli.pid());
    const CliResult r = cli.finish(10s);
    EXPECT_FALSE(r.timedOut) << "still running after the server died";
    EXPECT_LT(r.cpuSeconds - cpuAtLoss, 0.2) << "seconds of CPU after the loss";
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("summary: ", 0), 0U) << r.err;
    const std::string hostPort = bus.where().substr(bus.where().find("://") + 3);
    const std::string lost = "the connection to " + hostPort + " was lost\n";
    ASSERT_GE(r.err.size(), lost.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - lost.size()), lost) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, ServerKilled,
                         ::testing::Values(Server::Ser2netRaw, Server::Ser2netRfc2217,
                                           Server::SimulatorGateway),
                         [](const auto& info) { return ServerName(info.param); });

struct ConnectRow {
    std::string name;
    std::string scheme; // "tcp://" or "rfc2217://"
    std::string where;  // HOST:PORT; "listener" for a server that accepts and says nothing,
                        // "closed" for a port nobody listens on
    int status;
    std::string errContains; // after "qv2716e-cli: error: URL at 9600 baud: "
};

void PrintTo(const ConnectRow& row, std::ostream* os) {
    *os << row.name;
}

class ServerUnreachable : public ::testing::TestWithParam<ConnectRow> {};

TEST_P(ServerUnreachable, SaysWhyInOneLine) {
    const ConnectRow& row = GetParam();
    Listener silent;
    ASSERT_TRUE(silent.ok());
    const ReservedPort closed;
    std::string hostPort = row.where;
    if (row.where == "listener") {
        hostPort = silent.hostPort();
    } else if (row.where == "closed") {
        hostPort = closed.hostPort();
    }
    const std::string where = row.scheme + hostPort;
    const CliResult r = RunCli({"--port", where, "--retries", "0", "--timeout", "300", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, row.status) << r.err;
    const std::string head = "qv2716e-cli: error: " + where + " at 9600 baud: ";
    EXPECT_EQ(r.err.rfind(head, 0), 0U) << r.err;
    EXPECT_NE(r.err.find(row.errContains), std::string::npos) << r.err;
    // One line that says why; a silent bus adds the steps to try next, on a line of their own.
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_GE(lines.size(), 1U) << r.err;
    EXPECT_EQ(lines.size(), row.status == 1 ? 2U : 1U) << r.err;
    if (lines.size() == 2) {
        EXPECT_EQ(lines[1].rfind("qv2716e-cli: no reply? ", 0), 0U) << r.err;
    }
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ServerUnreachable,
    ::testing::Values(ConnectRow{"Refused", "tcp://", "closed", 3, "was refused"},
                      ConnectRow{"RefusedTelnet", "rfc2217://", "closed", 3, "was refused"},
                      ConnectRow{"UnknownHost", "tcp://", "no-such-host.invalid:4001", 3,
                                 "the host no-such-host.invalid is not known"},
                      // A raw TCP server that says nothing is a silent bus.
                      ConnectRow{"SilentRawServer", "tcp://", "listener", 1,
                                 "timeout: no reply within 300 ms"},
                      ConnectRow{"SilentTelnetServer", "rfc2217://", "listener", 3,
                                 "did not agree to the COM-PORT-OPTION (RFC 2217) within 3 s"}),
    [](const auto& info) { return info.param.name; });

struct BadUrlRow {
    std::string name;
    std::string port;
    std::string err;
};

void PrintTo(const BadUrlRow& row, std::ostream* os) {
    *os << row.name;
}

class BadServerUrl : public ::testing::TestWithParam<BadUrlRow> {};

TEST_P(BadServerUrl, IsAUsageErrorThatNamesWhatIsWrong) {
    const BadUrlRow& row = GetParam();
    const CliResult r = RunCli({"--port", row.port, "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qv2716e-cli: error: --port: " + row.err + "\nTry 'qv2716e-cli --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadServerUrl,
    ::testing::Values(
        BadUrlRow{"UnknownScheme", "udp://h:1",
                  "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
                  "modbus-tcp://HOST[:PORT] (got "
                  "'udp://h:1')"},
        BadUrlRow{"NoPort", "tcp://h",
                  "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                  "modbus-tcp://HOST[:PORT] (got "
                  "'tcp://h')"},
        BadUrlRow{"PortOutOfRange", "rfc2217://h:70000",
                  "the port must be a whole number from 1 to 65535 (got 'rfc2217://h:70000')"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qv::test
