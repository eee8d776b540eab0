// The command line against servers that misbehave (the hostile-server kit's, and the transport
// tests' Telnet server): one that sends without end or a burst of 100 MB (read ends within its
// wait and says that bytes came and how many, in short lines; watch and scan take a stop signal
// at once; none grows past 100 MB), a connect that never completes (a stop ends the open as a
// stop), a rate change answered wrongly (the stream's words), a server that never answers
// (restore's words for what it knows), and the address a name reached, named with --verbose.

#include "cli_process.h"
#include "com_port_server.h"
#include "hostile_server.h"
#include "loopback.h"
#include "tcp_connection.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// qv2716e-cli with its arguments, as a child watched for its memory and its end.
std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), CliPath());
    return args;
}

struct FloodRow {
    std::string name;
    Attack attack; // Stream or Burst
    bool verbose;
};

void PrintTo(const FloodRow& row, std::ostream* os) {
    *os << row.name;
}

class AFloodingServer : public ::testing::TestWithParam<FloodRow> {};

// read's wait is its three attempts at --timeout (which gives the wait exactly); a server
// that sends without end or a burst of 100 MB ends it within that and a second, with one short
// line that says how many bytes came (not "no reply"), and the program keeps at most a reply's
// worth of them.
TEST_P(AFloodingServer, EndsAReadWithinItsWaitSayingHowManyBytesCame) {
    const FloodRow& row = GetParam();
    HostileServer server(row.attack);
    ASSERT_TRUE(server.ok()) << server.why();
    constexpr std::chrono::milliseconds timeout{500};
    constexpr int attempts = 3;
    const auto wait = attempts * timeout;
    std::vector<std::string> args{"--port", server.url(), "--timeout", "500", "--retries", "2"};
    if (row.verbose) {
        args.emplace_back("--verbose");
    }
    args.emplace_back("read");
    WatchedChild cli(Cli(args));
    const WatchedEnd end = cli.finish(wait + 10s);
    ASSERT_TRUE(end.ended) << "still running after " << end.sinceStart.count() << " ms";
    EXPECT_LT(end.sinceStart, wait + 1s);
    EXPECT_LT(end.peakMemoryKb, kMemoryBoundKb);
    ASSERT_TRUE(end.exited) << end.err.substr(0, 500);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "");
    const std::vector<std::string> lines = Lines(end.err);
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind("qv2716e-cli: error: " + server.url() + " at 9600 baud: ", 0), 0U)
        << last.substr(0, 500);
    EXPECT_EQ(last.find("no reply"), std::string::npos) << last.substr(0, 500);
    EXPECT_NE(last.find(" bytes, the first 32: "), std::string::npos) << last.substr(0, 500);
    EXPECT_NE(last.find("after 3 attempts"), std::string::npos) << last.substr(0, 500);
    // A few dozen bytes shown, in every line, the verbose ones included.
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), 400U) << line.substr(0, 500);
    }
    if (row.verbose) {
        EXPECT_GE(lines.size(), 7U) << "three requests, three replies, the error";
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, AFloodingServer,
                         ::testing::Values(FloodRow{"WithoutEnd", Attack::Stream, false},
                                           FloodRow{"WithoutEndVerbose", Attack::Stream, true},
                                           FloodRow{"Burst100MB", Attack::Burst, false}),
                         [](const auto& info) { return info.param.name; });

struct StopRow {
    std::string name;
    std::vector<std::string> args; // after --port URL
    int signal;
    int status;         // the exit status of the stop
    std::string saying; // on standard output or error
    // Readings (JSON lines) to wait for before the signal: a watch stopped inside its first
    // poll has no failed reading to count, and ends as a watch with none.
    std::size_t readingsFirst = 0;
};

void PrintTo(const StopRow& row, std::ostream* os) {
    *os << row.name;
}

std::string NameOf(const ::testing::TestParamInfo<StopRow>& info) {
    return info.param.name;
}

class AFloodingServerStopped : public ::testing::TestWithParam<StopRow> {};

// watch and scan against a server that never falls silent take a stop signal within a second,
// end as on any stop (the summary, the status), and grow by no more than a bounded buffer.
TEST_P(AFloodingServerStopped, EndsWithinASecondOfTheSignal) {
    const StopRow& row = GetParam();
    HostileServer server(Attack::Stream);
    ASSERT_TRUE(server.ok()) << server.why();
    std::vector<std::string> args{"--port", server.url()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    WatchedChild cli(Cli(args));
    // Requests have met the flood, and the program reads it.
    ASSERT_TRUE(server.await(ServerEvent::Request, 10s));
    ASSERT_TRUE(server.await(ServerEvent::Flooded, 10s));
    if (row.readingsFirst > 0) {
        ASSERT_TRUE(cli.waitForLines(row.readingsFirst, 10s)) << cli.err().substr(0, 500);
    }
    cli.signal(row.signal);
    const WatchedEnd end = cli.finish(10s);
    ASSERT_TRUE(end.ended) << "still running 10 s after the signal";
    EXPECT_LT(end.sinceSignal, 1s);
    EXPECT_LT(end.peakMemoryKb, kMemoryBoundKb);
    ASSERT_TRUE(end.exited) << "the signal must not kill it";
    EXPECT_EQ(end.status, row.status) << end.err.substr(0, 500);
    EXPECT_NE((end.out + end.err).find(row.saying), std::string::npos)
        << end.out.substr(0, 500) << end.err.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, AFloodingServerStopped,
    ::testing::Values(
        // Every reading failed: 1 without --clean-stop.
        StopRow{"WatchSIGINT", {"--json", "watch", "--interval", "50"}, SIGINT, 1, "summary: ", 1},
        StopRow{"WatchSIGHUP",
                {"--json", "--timeout", "5000", "watch", "--interval", "50"},
                SIGHUP,
                1,
                "summary: ",
                1},
        StopRow{"ScanSIGINT",
                {"--timeout", "5000", "scan", "--baud", "9600"},
                SIGINT,
                1,
                "no device found at addresses 1 to 247"},
        StopRow{"ScanSIGTERM", {"scan", "--baud", "9600"}, SIGTERM, 1, "no device found"}),
    NameOf);

// Whether a connect from this machine to `address`:`port` waits for its answer (SYN-SENT), as
// /proc/net/tcp lists the sockets of this network namespace.
bool ConnectPendingTo(const std::string& address, std::uint16_t port) {
    in_addr to{};
    inet_pton(AF_INET, address.c_str(), &to);
    char remote[32];
    // The address as the kernel prints it: its four bytes in memory order, as one hex word.
    std::snprintf(remote, sizeof remote, "%08X:%04X", to.s_addr, port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string rem;
        std::string state;
        fields >> slot >> local >> rem >> state;
        if (rem == remote && state == "02") {
            return true;
        }
    }
    return false;
}

// Waits until a connect to the address is pending, at most `bound`, looking every few ms: the
// kernel tells no one else of it.
bool AwaitPendingConnect(const std::string& address, std::uint16_t port,
                         std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!ConnectPendingTo(address, port)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct ConnectStopRow {
    std::string name;
    std::vector<std::string> args; // after --port URL
    bool exits;                    // false: ended by the signal itself
    int status;                    // when it exits
    std::string saying;            // on standard output or error, when it exits
};

void PrintTo(const ConnectStopRow& row, std::ostream* os) {
    *os << row.name;
}

class AStopDuringTheConnect : public ::testing::TestWithParam<ConnectStopRow> {};

// A stop signal while the connect waits ends the command within a second, as a stop: watch,
// scan and restore with their own end for one, a command that reads once by the signal itself
// (as it always did), never with a port error after the connect's bound.
TEST_P(AStopDuringTheConnect, EndsTheCommandAsAStopWithinASecond) {
    const ConnectStopRow& row = GetParam();
    // 127.0.0.2 listens on the server's port with a full queue: its SYNs are dropped.
    const std::string blackhole = "127.0.0.2";
    HostileSetup setup;
    setup.attacks = {Attack::Silent};
    setup.blackholes = {blackhole};
    HostileServer server(setup);
    ASSERT_TRUE(server.ok()) << server.why();
    TempDir files;
    files.write("backup.json", R"({"kind":"qv2716e-backup","version":1,"address":2,
        "info":"QV2716E-V10","parameters":[{"index":2,"raw":600,"text":"600"}]})");
    std::vector<std::string> args{"--port",
                                  "tcp://" + blackhole + ":" + std::to_string(server.port())};
    for (const std::string& arg : row.args) {
        args.push_back(arg == "FILE" ? files.file("backup.json") : arg);
    }
    WatchedChild cli(Cli(args));
    ASSERT_TRUE(AwaitPendingConnect(blackhole, server.port(), 5s)) << "no connect went out";
    cli.signal(SIGINT);
    const WatchedEnd end = cli.finish(10s);
    ASSERT_TRUE(end.ended) << "still running 10 s after the signal";
    EXPECT_LT(end.sinceSignal, 1s) << end.err;
    if (!row.exits) {
        EXPECT_FALSE(end.exited) << end.err;
        EXPECT_EQ(end.signal, SIGINT) << end.err;
        EXPECT_EQ(end.err, "");
        return;
    }
    ASSERT_TRUE(end.exited) << "the signal must not kill it";
    EXPECT_EQ(end.status, row.status) << end.err;
    EXPECT_NE((end.out + end.err).find(row.saying), std::string::npos) << end.out << end.err;
    EXPECT_EQ(end.err.find("error"), std::string::npos) << end.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, AStopDuringTheConnect,
    ::testing::Values(
        ConnectStopRow{"Watch", {"watch"}, true, 0, "summary: 0 polls"},
        ConnectStopRow{"Scan", {"scan", "--baud", "9600"}, true, 1, "(interrupted after 0 probes)"},
        ConnectStopRow{"Restore",
                       {"restore", "FILE"},
                       true,
                       1,
                       "interrupted by a signal: parameter 2 NOT written"},
        ConnectStopRow{"Read", {"read"}, false, 0, ""},
        ConnectStopRow{"Backup", {"backup", "--out", "FILE"}, false, 0, ""}),
    [](const auto& info) { return info.param.name; });

// A restore to a server that takes every request and never answers: each write went out and
// may have taken, so each parameter is "not confirmed", in its own line and in the end alike;
// the baud code, whose present value cannot be read, is left alone.
TEST(RestoreToASilentServer, SaysNotConfirmedInEachLineAndInTheEnd) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    TempDir files;
    files.write("backup.json", R"({"kind":"qv2716e-backup","version":1,"address":2,
        "info":"QV2716E-V10","parameters":[{"index":1,"raw":12000,"text":"1.2000"},
        {"index":2,"raw":600,"text":"600"},{"index":4,"raw":9600,"text":"9600"}]})");
    const std::vector<std::string> head{
        "--port", "tcp://" + silent.hostPort(), "--timeout", "100", "--retries", "0"};
    std::vector<std::string> text = head;
    text.insert(text.end(), {"restore", files.file("backup.json")});
    const CliResult r = RunCli(text);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4U) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(lines[i].find(", sent, NOT confirmed: "), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("NOT written"), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[2].find("skipped"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("parameters 1, 2 NOT confirmed; parameter 4 skipped"),
              std::string::npos)
        << lines[3];
    EXPECT_EQ(lines[3].find("NOT written"), std::string::npos) << lines[3];

    std::vector<std::string> json = head;
    json.insert(json.end(), {"--json", "restore", files.file("backup.json")});
    const CliResult j = RunCli(json);
    const std::vector<std::string> objects = Lines(j.out);
    ASSERT_EQ(objects.size(), 4U) << j.out;
    const Json summary = Json::parse(objects.back()).at("summary");
    EXPECT_EQ(summary.at("not_confirmed"), Json::parse("[1,2]")) << objects.back();
    EXPECT_EQ(summary.at("not_written"), Json::array()) << objects.back();
}

// A serial server that answers each setting with the value asked the time before: the open goes
// well, the scan's change of rate is answered with the old rate. The scan ends with the words the
// open would use for that fault, naming the server and both rates, not the errno's.
TEST(ScanOverALaggingServer, SaysWhichRateTheServerSetWhereAnotherWasAsked) {
    ComPortServer server(ComPortServer::Answer::LagsBehind);
    const CliResult r = RunCli({"--port", server.where(), "--timeout", "50", "scan", "--baud",
                                "9600,4800", "--from", "1", "--to", "1"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "qv2716e-cli: error: " + server.where() +
                                " at 9600 baud: " + server.hostPort() +
                                " set the rate to 9600 where the rate 4800 was asked")
        << r.err;
}

// --verbose names the address the open reached, which a name does not tell: "localhost" may
// stand for ::1 and 127.0.0.1, and only the IPv4 one listens here.
TEST(Verbose, NamesTheAddressTheOpenReached) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    const std::string where = "tcp://localhost:" + std::to_string(silent.port());
    const CliResult r =
        RunCli({"--port", where, "--verbose", "--timeout", "100", "--retries", "0", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "qv2716e-cli: connected to 127.0.0.1:" +
                                 std::to_string(silent.port()) + " (" + where + ")")
        << r.err;
}

} // namespace
} // namespace qv::test
