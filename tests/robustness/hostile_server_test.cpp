// The command line against servers that misbehave on purpose (hostile_server.h): an endless
// stream, a 100 MB burst, storms of line-state notifications, floods of doubled 0xFF, a
// subnegotiation past libtelnet's buffer with a reply hidden in it, a server that never
// negotiates, a name whose first addresses blackhole and a name server that never answers. Each
// row holds `read`, `watch` or `scan` to the bounds every network line keeps whatever the server
// sends: a command ends within its wait plus a second, Ctrl-C, SIGTERM and SIGHUP are answered
// within a second in every phase with the command's own stop, memory stays below 100 MB and no
// message repeats what arrived.

#include "hostile_server.h"
#include "tcp_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// read's wait as the rows give it: two attempts (--retries 1) of 500 ms each (--timeout 500,
// given exactly, so the network's allowance is not added): 2 * 500 = 1000 ms.
constexpr std::chrono::milliseconds kReadWait{1000};
// scan's wait in the rows that end by themselves: addresses 1 to 3, each asked at most twice
// (a reply that fails its checks is asked for once more), 100 ms each: 3 * 2 * 100 = 600 ms.
constexpr std::chrono::milliseconds kScanWait{600};
// What every command is given beyond its wait, and the answer to a stop signal.
constexpr std::chrono::milliseconds kSlack{1000};
// How long a command that must end is waited for beyond its bound before it is killed, so that
// a row that fails says by how much and the table still runs quickly.
constexpr std::chrono::milliseconds kOverrun{2000};
// The program under test and the server start slowly on a loaded machine with the sanitizers:
// how long the phase a signal is aimed at may take to come.
constexpr std::chrono::milliseconds kPhaseBound{10000};
// The longest line a message may be: a sentence naming the line and the fault, a few dozen
// bytes of what arrived and its length, never the whole of it.
constexpr std::size_t kLongestLine = 512;

enum class Command { Read, Watch, Scan };

// Where a name leads.
enum class Host {
    Loopback,   // 127.0.0.1, the server itself
    Blackholed, // HostileNames::kBlackholed: four blackholes, then the server
    Unanswered, // HostileNames::kUnanswered: its name server never answers
};

struct AttackRow {
    const char* name;
    Attack attack;
    Command command;
    int stop = 0; // the signal sent once the command is in the phase, or 0
    Host host = Host::Loopback;
    bool telnet = false; // reached at rfc2217:// whatever the attack speaks
};

void PrintTo(const AttackRow& row, std::ostream* out) {
    *out << row.name;
}

std::string CliPath() {
    // QV_CLI_UNDER_TEST runs the table against another build of the program (a release build,
    // an installed package) to see which of its faults the table catches.
    const char* other = std::getenv("QV_CLI_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : QV_CLI_PATH;
}

std::vector<std::string> CommandLine(const AttackRow& row, const std::string& url) {
    std::vector<std::string> argv = {CliPath(), "--port", url};
    switch (row.command) {
    case Command::Read:
        argv.insert(argv.end(), {"--timeout", "500", "--retries", "1", "read"});
        break;
    case Command::Watch:
        argv.insert(argv.end(),
                    {"--timeout", "500", "--retries", "0", "--json", "watch", "--interval", "50"});
        break;
    case Command::Scan:
        argv.insert(argv.end(), {"scan", "--from", "1", "--to", row.stop != 0 ? "247" : "3",
                                 "--timeout", "100"});
        break;
    }
    return argv;
}

// Whether a connection to one of the blackholes is waiting for its SYN's answer (SYN_SENT in
// /proc/net/tcp), the sign that the command is inside the connect. Nothing tells of a dropped
// SYN, so the table of sockets is looked at every few milliseconds, at most `bound`.
bool AwaitBlackholedConnect(std::uint16_t port, std::chrono::milliseconds bound) {
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    std::vector<std::string> remotes;
    for (const std::string& address : HostileNames::BlackholeAddresses()) {
        const int last = std::stoi(address.substr(address.rfind('.') + 1));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X00007F", last); // 127.0.0.N in the kernel's order
        remotes.push_back(std::string(hex) + ":" + portHex);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (fields >> slot >> local >> remote >> state && state == "02" &&
                std::find(remotes.begin(), remotes.end(), remote) != remotes.end()) {
                return true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The start of a text, for a failure's message: what a hostile server sent is never repeated
// whole.
std::string Excerpt(const std::string& text) {
    constexpr std::size_t kShown = 300;
    return text.size() <= kShown
               ? text
               : text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

// How a run ended, for every failure of its row.
std::string Ending(const WatchedEnd& end) {
    std::ostringstream text;
    text << (end.exited ? "exit status " + std::to_string(end.status)
                        : "signal " + std::to_string(end.signal))
         << " after " << end.sinceStart.count() << " ms; memory " << end.peakMemoryKb
         << " kB; standard error: " << Excerpt(end.err);
    return text.str();
}

std::size_t LongestLine(const std::string& text) {
    std::size_t longest = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        longest = std::max(longest, line.size());
    }
    return longest;
}

std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        last = line;
    }
    return last;
}

class HostileServerTest : public ::testing::TestWithParam<AttackRow> {};

TEST_P(HostileServerTest, CommandKeepsItsBounds) {
    const AttackRow& row = GetParam();
    std::optional<HostileNames> names;
    HostileSetup setup;
    setup.attacks = {row.attack};
    if (row.host != Host::Loopback) {
        names.emplace();
        if (!names->usable()) {
            GTEST_SKIP() << names->why();
        }
        if (row.host == Host::Blackholed) {
            setup.address = HostileNames::kBlackholedServer;
            setup.blackholes = HostileNames::BlackholeAddresses();
        } else {
            setup.silentNameServer = names->silentNameServer();
        }
    }
    HostileServer server(setup);
    ASSERT_TRUE(server.ok()) << server.why();

    std::string url = server.url();
    if (row.host == Host::Blackholed) {
        // The blackholes must really come first: the resolver may sort what it finds.
        std::vector<std::string> expected = HostileNames::BlackholeAddresses();
        expected.push_back(HostileNames::kBlackholedServer);
        ASSERT_EQ(names->resolve(HostileNames::kBlackholed), expected);
        url = server.url(HostileNames::kBlackholed);
    } else if (row.host == Host::Unanswered) {
        url = server.url(HostileNames::kUnanswered);
    }
    if (row.telnet && url.starts_with("tcp://")) {
        url = "rfc2217://" + url.substr(6);
    }
    std::vector<std::string> argv = CommandLine(row, url);
    if (names) {
        argv = names->wrap(argv);
    }
    WatchedChild cli(argv);

    WatchedEnd end;
    if (row.stop == 0) {
        std::chrono::milliseconds wait = row.command == Command::Scan ? kScanWait : kReadWait;
        if (row.host != Host::Loopback) {
            wait += transport::kOpenBound; // the whole open's, lookup and every address included
        }
        end = cli.finish(wait + kSlack + kOverrun);
        SCOPED_TRACE(Ending(end));
        EXPECT_LT(end.peakMemoryKb, kMemoryBoundKb)
            << "its memory grew to " << end.peakMemoryKb << " kB";
        ASSERT_TRUE(end.ended) << "still running " << end.sinceStart.count()
                               << " ms after its start; its wait is " << wait.count() << " ms";
        EXPECT_LE(end.sinceStart, wait + kSlack) << "its wait is " << wait.count() << " ms";
        EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
        if (row.host == Host::Blackholed) {
            // The blackholes dropped the attempts at them; the sensor behind the last address
            // took its own and answered.
            EXPECT_EQ(end.status, 0);
            EXPECT_NE(end.out.find("wind speed"), std::string::npos) << Excerpt(end.out);
        } else {
            EXPECT_NE(end.status, 0) << "no reply from a sensor came, yet it succeeded:\n"
                                     << Excerpt(end.out);
        }
    } else {
        // Into the phase the signal is aimed at: the exchange (a request reached the server, and
        // watch's output goes on), or inside the open.
        if (row.attack == Attack::Silent) {
            ASSERT_TRUE(server.await(ServerEvent::Accepted, kPhaseBound)) << Excerpt(cli.err());
        } else if (row.host == Host::Blackholed) {
            ASSERT_TRUE(AwaitBlackholedConnect(server.port(), kPhaseBound)) << Excerpt(cli.err());
        } else if (row.host == Host::Unanswered) {
            ASSERT_TRUE(server.await(ServerEvent::NameQuery, kPhaseBound)) << Excerpt(cli.err());
        } else {
            ASSERT_TRUE(server.await(ServerEvent::Request, kPhaseBound)) << Excerpt(cli.err());
            ASSERT_TRUE(server.await(ServerEvent::Flooded, kPhaseBound)) << Excerpt(cli.err());
            if (row.command == Command::Watch) {
                EXPECT_TRUE(cli.waitForLines(2, kPhaseBound))
                    << "watch's output stopped under the attack:\n"
                    << Excerpt(cli.out()) << Excerpt(cli.err());
            }
        }
        cli.signal(row.stop);
        end = cli.finish(kSlack + kOverrun);
        SCOPED_TRACE(Ending(end));
        EXPECT_LT(end.peakMemoryKb, kMemoryBoundKb)
            << "its memory grew to " << end.peakMemoryKb << " kB";
        ASSERT_TRUE(end.ended) << "still running " << (kSlack + kOverrun).count()
                               << " ms after the signal";
        EXPECT_LE(end.sinceSignal, kSlack);
        if (row.command == Command::Read) {
            // read keeps no stop of its own: it ends by the signal, or says why it ended.
            EXPECT_TRUE(end.exited ? end.status != 0 : end.signal == row.stop)
                << "status " << end.status << ", signal " << end.signal;
        } else {
            EXPECT_TRUE(end.exited)
                << "ended by signal " << end.signal << " instead of its own stop";
        }
        if (row.command == Command::Watch) {
            EXPECT_NE(LastLine(end.out).find("\"summary\""), std::string::npos)
                << "no summary at the end:\n"
                << Excerpt(end.out) << Excerpt(end.err);
        } else if (row.command == Command::Scan) {
            EXPECT_NE(end.out.find("interrupted"), std::string::npos)
                << "not said to be interrupted:\n"
                << Excerpt(end.out) << Excerpt(end.err);
        }
    }
    SCOPED_TRACE(Ending(end));
    EXPECT_LE(LongestLine(end.err), kLongestLine)
        << "a message of " << LongestLine(end.err) << " bytes: " << Excerpt(end.err);
    EXPECT_LE(LongestLine(end.out), kLongestLine)
        << "a line of " << LongestLine(end.out) << " bytes: " << Excerpt(end.out);
    if (row.attack == Attack::OversizedSub) {
        // The reply inside the subnegotiation is no reply from the line.
        EXPECT_EQ(end.out.find("wind speed"), std::string::npos) << Excerpt(end.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileServerTest,
    ::testing::Values(
        // A server that never says a word: the plain timeout, as a check on the table itself.
        AttackRow{"ReadTcpSilent", Attack::Silent, Command::Read},
        AttackRow{"ReadTcpStream", Attack::Stream, Command::Read},
        AttackRow{"ReadTcpBurst", Attack::Burst, Command::Read},
        AttackRow{"ReadRfc2217Stream", Attack::TelnetStream, Command::Read},
        AttackRow{"ReadRfc2217Burst", Attack::TelnetBurst, Command::Read},
        AttackRow{"ReadNotifyStorm", Attack::NotifyStorm, Command::Read},
        AttackRow{"ReadDoubledFf", Attack::DoubledFf, Command::Read},
        AttackRow{"ReadOversizedSub", Attack::OversizedSub, Command::Read},
        AttackRow{"ScanOversizedSub", Attack::OversizedSub, Command::Scan},
        AttackRow{"WatchTcpStreamSigint", Attack::Stream, Command::Watch, SIGINT},
        AttackRow{"WatchRfc2217StreamSigterm", Attack::TelnetStream, Command::Watch, SIGTERM},
        AttackRow{"WatchNotifyStormSigint", Attack::NotifyStorm, Command::Watch, SIGINT},
        AttackRow{"WatchDoubledFfSighup", Attack::DoubledFf, Command::Watch, SIGHUP},
        AttackRow{"ScanTcpStreamSigint", Attack::Stream, Command::Scan, SIGINT},
        AttackRow{"ScanRfc2217StreamSigint", Attack::TelnetStream, Command::Scan, SIGINT},
        AttackRow{"ScanNotifyStormSighup", Attack::NotifyStorm, Command::Scan, SIGHUP},
        // Stopped inside the open: a Telnet server that never negotiates, the connect to a
        // blackhole, a name lookup that never ends.
        AttackRow{"ReadRfc2217NeverNegotiatesSigint", Attack::Silent, Command::Read, SIGINT,
                  Host::Loopback, true},
        AttackRow{"WatchRfc2217NeverNegotiatesSigterm", Attack::Silent, Command::Watch, SIGTERM,
                  Host::Loopback, true},
        AttackRow{"ReadBlackholedName", Attack::Sensor, Command::Read, 0, Host::Blackholed},
        AttackRow{"WatchBlackholedNameSigint", Attack::Sensor, Command::Watch, SIGINT,
                  Host::Blackholed},
        AttackRow{"ReadUnansweredName", Attack::Sensor, Command::Read, 0, Host::Unanswered},
        AttackRow{"WatchUnansweredNameSighup", Attack::Sensor, Command::Watch, SIGHUP,
                  Host::Unanswered},
        AttackRow{"ReadUnansweredNameSigterm", Attack::Sensor, Command::Read, SIGTERM,
                  Host::Unanswered}),
    [](const ::testing::TestParamInfo<AttackRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
