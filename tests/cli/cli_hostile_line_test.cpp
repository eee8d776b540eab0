// The command line against servers that misbehave: one that sends without end or a burst of
// 100 MB (each command ends within its wait, says that bytes came and how many, grows by no
// more than a bounded buffer, and takes a stop signal at once), a connect that never completes
// (a stop ends the open as a stop), a server that never answers (restore's words for what it
// knows), and the address a name reached, named with --verbose.

#include "cli_process.h"
#include "com_port_server.h"
#include "loopback.h"
#include "tcp_connection.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// The most a child may grow while a server floods it: far above a bounded buffer, far below
// what keeping everything costs (the flood fills hundreds of megabytes a second).
constexpr long kGrowthBoundKb = 100 * 1024;

// A server on 127.0.0.1 that sends to the first client that connects, without end or a burst of
// a given size (and then stays connected and silent), until the client goes or the test ends.
class FloodServer {
public:
    // No burst: without end.
    explicit FloodServer(std::optional<std::size_t> burst = std::nullopt)
        : burst_(burst), thread_([this] { serve(); }) {}
    ~FloodServer() {
        stop_ = true;
        thread_.join();
    }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    std::string where() const { return "tcp://" + listener_.hostPort(); }

    // Waits until the client has connected, at most `bound`.
    bool waitConnected(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return sentChanged_.wait_for(lock, bound, [&] { return connected_; });
    }
    // Waits until at least `bytes` have gone out, at most `bound`.
    bool waitSent(std::size_t bytes, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return sentChanged_.wait_for(lock, bound, [&] { return sent_ >= bytes; });
    }

private:
    // The tick at which the server looks at the end of the test while it waits.
    static constexpr std::chrono::milliseconds kTick{50};

    void serve() {
        int fd = -1;
        while (fd < 0 && !stop_) {
            fd = listener_.accept(kTick);
        }
        if (fd < 0) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            connected_ = true;
        }
        sentChanged_.notify_all();
        // A send that finds no room waits a tick at most, so that the end of the test is seen.
        const timeval tick{0, static_cast<suseconds_t>(std::chrono::microseconds(kTick).count())};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
        std::vector<std::uint8_t> block(64 * 1024);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<std::uint8_t>(i);
        }
        std::size_t total = 0;
        while (!stop_ && (!burst_ || total < *burst_)) {
            const std::size_t n = burst_ ? std::min(block.size(), *burst_ - total) : block.size();
            const ssize_t put = ::send(fd, block.data(), n, MSG_NOSIGNAL);
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (put <= 0) {
                break; // the client went
            }
            total += static_cast<std::size_t>(put);
            {
                const std::lock_guard lock(mutex_);
                sent_ = total;
            }
            sentChanged_.notify_all();
        }
        // Silent after a burst, until the client goes or the test ends.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kTick.count())) > 0) {
                char sink[256];
                if (::recv(fd, sink, sizeof sink, 0) <= 0) {
                    break;
                }
            }
        }
        ::close(fd);
    }

    Listener listener_;
    std::optional<std::size_t> burst_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable sentChanged_;
    bool connected_ = false;
    std::size_t sent_ = 0;
    std::thread thread_; // last: starts once the rest is made
};

// The child's data segment (VmData) in kB; none once it has ended (a zombie has none).
std::optional<long> VmDataKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) {
            return std::stol(line.substr(7));
        }
    }
    return std::nullopt;
}

// How a run under watch went: its end, how far its data segment grew from the first look, and
// when it ended.
struct Watched {
    CliResult result;
    long growthKb = 0;
    Clock::time_point ended;
};

// Reads the child's output until it ends, at most `bound`, looking at its data segment at each
// turn. The sanitizer's reservations make VmData huge from the start: it is the growth from the
// first look (made once the child runs the program: it has connected) that tells a bounded
// buffer from one that keeps everything.
Watched WatchToTheEnd(CliProcess& cli, std::chrono::milliseconds bound) {
    Watched w;
    const auto deadline = Clock::now() + bound;
    const std::optional<long> first = VmDataKb(cli.pid());
    long peak = first.value_or(0);
    while (Clock::now() < deadline) {
        const std::optional<long> now = VmDataKb(cli.pid());
        if (!now) {
            break;
        }
        peak = std::max(peak, *now);
        // Standard output and error read as they come, for at most a tick.
        cli.waitForLines(static_cast<std::size_t>(-1), 20ms);
    }
    w.ended = Clock::now();
    w.growthKb = peak - first.value_or(peak);
    w.result = cli.finish(1s);
    return w;
}

std::chrono::milliseconds Since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

struct FloodRow {
    std::string name;
    std::optional<std::size_t> burst; // none: without end
    bool verbose;
};

void PrintTo(const FloodRow& row, std::ostream* os) {
    *os << row.name;
}

class AFloodingServer : public ::testing::TestWithParam<FloodRow> {};

// read's wait is its three attempts at --timeout and the network's allowance each; a server
// that sends without end or a burst of 100 MB ends it within that and a second, with one short
// line that says how many bytes came (not "no reply"), and the program keeps at most a reply's
// worth of them.
TEST_P(AFloodingServer, EndsAReadWithinItsWaitSayingHowManyBytesCame) {
    const FloodRow& row = GetParam();
    FloodServer server(row.burst);
    constexpr std::chrono::milliseconds timeout{500};
    constexpr int attempts = 3;
    const auto wait = attempts * (timeout + transport::kNetworkReplyAllowance);
    std::vector<std::string> args{"--port", server.where(), "--timeout", "500", "--retries", "2"};
    if (row.verbose) {
        args.emplace_back("--verbose");
    }
    args.emplace_back("read");
    const auto start = Clock::now();
    CliProcess cli(args);
    ASSERT_TRUE(server.waitConnected(5s));
    const Watched w = WatchToTheEnd(cli, wait + 10s);
    EXPECT_LT(Since(start, w.ended), wait + 1s) << w.result.err.substr(0, 500);
    EXPECT_LT(w.growthKb, kGrowthBoundKb);
    ASSERT_TRUE(w.result.exited) << w.result.err.substr(0, 500);
    EXPECT_EQ(w.result.status, 1);
    EXPECT_EQ(w.result.out, "");
    const std::vector<std::string> lines = Lines(w.result.err);
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind("qv2716e-cli: error: " + server.where() + " at 9600 baud: ", 0), 0U)
        << last.substr(0, 500);
    EXPECT_EQ(last.find("no reply"), std::string::npos) << last.substr(0, 500);
    EXPECT_NE(last.find(" bytes, the first 32: 00 01 02 03"), std::string::npos)
        << last.substr(0, 500);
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
                         ::testing::Values(FloodRow{"WithoutEnd", std::nullopt, false},
                                           FloodRow{"WithoutEndVerbose", std::nullopt, true},
                                           FloodRow{"Burst100MB", 100U * 1024 * 1024, false}),
                         [](const auto& info) { return info.param.name; });

struct StopRow {
    std::string name;
    std::vector<std::string> args; // after --port URL
    std::size_t errorLines;        // a fault on standard error for each poll or probe
    int signal;
    int status;         // the exit status of the stop
    std::string saying; // on standard output or error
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
    FloodServer server;
    std::vector<std::string> args{"--port", server.where()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    CliProcess cli(args);
    ASSERT_TRUE(server.waitConnected(5s));
    // Polls or probes have met the flood.
    ASSERT_TRUE(cli.waitForErrorLines(row.errorLines, 5s)) << cli.out();
    const auto signalled = Clock::now();
    cli.signal(row.signal);
    const Watched w = WatchToTheEnd(cli, 10s);
    EXPECT_LT(Since(signalled, w.ended), 1s);
    EXPECT_LT(w.growthKb, kGrowthBoundKb);
    ASSERT_TRUE(w.result.exited) << "the signal must not kill it";
    EXPECT_EQ(w.result.status, row.status) << w.result.err.substr(0, 500);
    EXPECT_NE((w.result.out + w.result.err).find(row.saying), std::string::npos)
        << w.result.out.substr(0, 500) << w.result.err.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, AFloodingServerStopped,
    ::testing::Values(
        // Every reading failed: 1 without --clean-stop.
        StopRow{"WatchSIGINT", {"watch", "--interval", "50"}, 3, SIGINT, 1, "summary: "},
        StopRow{"WatchSIGHUP",
                {"--timeout", "5000", "watch", "--interval", "50"},
                3,
                SIGHUP,
                1,
                "summary: "},
        StopRow{"ScanSIGINT",
                {"--timeout", "5000", "scan", "--baud", "9600"},
                2,
                SIGINT,
                1,
                "no device found at addresses 1 to 247"},
        StopRow{"ScanSIGTERM", {"scan", "--baud", "9600"}, 2, SIGTERM, 1, "no device found"}),
    NameOf);

// Whether a connect from this machine to 127.0.0.1:`port` waits for its answer (SYN-SENT), as
// /proc/net/tcp lists the sockets of this network namespace.
bool ConnectPendingTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the header
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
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

// Waits until a connect to the port is pending, at most `bound`, looking every few ms: the
// kernel tells no one else of it.
bool AwaitPendingConnect(std::uint16_t port, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!ConnectPendingTo(port)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A listener on 127.0.0.1 whose queue of connections is full: one connection it never accepts
// fills a queue of length 0, and the system then drops every further SYN, so that a connect
// waits for its answer until its own bound.
class FullListener {
public:
    FullListener() : listener_("127.0.0.1", 0) {
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener_.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = filler_ >= 0 && listener_.ok() &&
                     ::connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~FullListener() {
        if (filler_ >= 0) {
            ::close(filler_);
        }
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool ok() const { return connected_; }
    std::uint16_t port() const { return listener_.port(); }
    std::string hostPort() const { return listener_.hostPort(); }

private:
    Listener listener_;
    int filler_ = -1;
    bool connected_ = false;
};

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
    FullListener server;
    ASSERT_TRUE(server.ok());
    TempDir files;
    files.write("backup.json", R"({"kind":"qv2716e-backup","version":1,"address":2,
        "info":"QV2716E-V10","parameters":[{"index":2,"raw":600,"text":"600"}]})");
    std::vector<std::string> args{"--port", "tcp://" + server.hostPort()};
    for (const std::string& arg : row.args) {
        args.push_back(arg == "FILE" ? files.file("backup.json") : arg);
    }
    CliProcess cli(args);
    ASSERT_TRUE(AwaitPendingConnect(server.port(), 5s)) << "the connect never went out";
    const auto signalled = Clock::now();
    cli.signal(SIGINT);
    const Watched w = WatchToTheEnd(cli, 10s);
    EXPECT_LT(Since(signalled, w.ended), 1s) << w.result.err;
    if (!row.exits) {
        EXPECT_FALSE(w.result.exited) << w.result.err;
        EXPECT_EQ(w.result.signal, SIGINT) << w.result.err;
        EXPECT_EQ(w.result.err, "");
        return;
    }
    ASSERT_TRUE(w.result.exited) << "the signal must not kill it";
    EXPECT_EQ(w.result.status, row.status) << w.result.err;
    EXPECT_NE((w.result.out + w.result.err).find(row.saying), std::string::npos)
        << w.result.out << w.result.err;
    EXPECT_EQ(w.result.err.find("error"), std::string::npos) << w.result.err;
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
