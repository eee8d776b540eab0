// The device of the command line: a device that goes away while the command line waits on it
// ends the command at once, naming the device, with exit status 1 and without a busy loop; the
// stop signals end watch whatever it waits for; and while the command line holds a device, no
// other program gets it.

#include "cli_process.h"
#include "crc16.h"
#include "process_probe.h"
#include "test_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A process that spins on a dead line burns a whole second of CPU in a second; one that ends
// at once, next to nothing.
constexpr double kIdleCpuBound = 0.2;
// Every wait of the command line in these tests is a minute long, so that an end within the
// bound of the test can only come from what the test does to the line.
const std::vector<std::string> kLongWaits{"--timeout", "60000", "--retries", "0"};

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    AppendCrc(frame);
    return frame;
}

const std::vector<std::uint8_t> kPoll = WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01});
const std::vector<std::uint8_t> kPollReply = WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A});
const std::vector<std::uint8_t> kAddressChange =
    WithCrc({0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05});
const std::vector<std::uint8_t> kAddressChangeReply = WithCrc({0x05, 0x10, 0x10, 0x05, 0x00, 0x01});
const std::vector<std::uint8_t> kConfirmationPoll = WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01});

struct Turn {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply; // nothing: the device goes away instead of answering
};

struct LossCase {
    std::string name;
    std::vector<std::string> cli;
    std::vector<Turn> turns;
    std::size_t linesBeforeLoss; // on standard output, once the last turn is done
    bool summary;                // watch: its summary comes before the error
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceGone : public ::testing::TestWithParam<LossCase> {};

TEST_P(DeviceGone, EndsTheCommandAtOnceNamingTheDevice) {
    const LossCase& c = GetParam();
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath()};
    args.insert(args.end(), kLongWaits.begin(), kLongWaits.end());
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    CliProcess cli(args);
    for (const Turn& turn : c.turns) {
        ASSERT_EQ(device.read(turn.request.size(), 10s), turn.request);
        if (!turn.reply.empty()) {
            ASSERT_TRUE(device.write(turn.reply));
        }
    }
    ASSERT_TRUE(cli.waitForLines(c.linesBeforeLoss, 10s)) << cli.out();

    device.releaseSlave();
    device.closeMaster();
    const double cpuAtLoss = CpuSecondsOf(cli.pid());
    const CliResult r = cli.finish(10s);

    EXPECT_FALSE(r.timedOut) << "still running after the device went away";
    EXPECT_LT(r.cpuSeconds - cpuAtLoss, kIdleCpuBound) << "seconds of CPU after the loss";
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string error = "qv2716e-cli: error: " + device.slavePath() +
                              " at 9600 baud: the device " + device.slavePath() + " went away\n";
    ASSERT_GE(r.err.size(), error.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error) << r.err;
    if (c.summary) {
        EXPECT_EQ(r.err.rfind("summary: ", 0), 0U) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DeviceGone,
    ::testing::Values(
        LossCase{"ReadWaitingForTheReply", {"read"}, {{kPoll, {}}}, 0, false},
        LossCase{"WatchWaitingForAReply",
                 {"watch", "--interval", "100"},
                 {{kPoll, kPollReply}, {kPoll, {}}},
                 1,
                 true},
        LossCase{
            "WatchBetweenPolls", {"watch", "--interval", "60000"}, {{kPoll, kPollReply}}, 1, true},
        LossCase{
            "SetAddressWaitingForTheReply", {"set-address", "5"}, {{kAddressChange, {}}}, 0, false},
        LossCase{"SetAddressWaitingForTheConfirmation",
                 {"set-address", "5"},
                 {{kAddressChange, kAddressChangeReply}, {kConfirmationPoll, {}}},
                 0,
                 false}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceGone, InJsonTheSummaryAndTheErrorAreObjects) {
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath(), "--json"};
    args.insert(args.end(), kLongWaits.begin(), kLongWaits.end());
    args.insert(args.end(), {"watch", "--interval", "100"});
    CliProcess cli(args);
    ASSERT_EQ(device.read(kPoll.size(), 10s), kPoll);
    device.releaseSlave();
    device.closeMaster();
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1);
    // Two objects: the summary of what was counted, failed as a whole, then the error.
    std::vector<nlohmann::json> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[0].at("command"), "watch");
    EXPECT_EQ(lines[0].at("ok"), false);
    // The poll on the line when the device went was sent: it is a poll, and a failed reading.
    EXPECT_EQ(lines[0].at("summary"),
              nlohmann::json::parse(
                  R"({"polls":1,"replies":0,"failed_readings":1,"faults":{},"network":null})"));
    EXPECT_NE(r.err.find("summary: 1 poll, 0 replies, 0 faults, 1 failed reading"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines[1].at("command"), "watch");
    EXPECT_EQ(lines[1].at("ok"), false);
    EXPECT_EQ(lines[1].at("port"), device.slavePath());
    EXPECT_EQ(lines[1].at("error"), device.slavePath() + " at 9600 baud: the device " +
                                        device.slavePath() + " went away");
}

// Waiting for a reply, or for the next poll: a stop signal ends watch there and then, with its
// summary and status 0.
struct StopCase {
    std::string name;
    std::vector<std::string> cli;
    bool answerFirst; // the first poll is answered, and the next is a minute away
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class WatchStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(WatchStopped, EndsWhateverItWaitsFor) {
    const StopCase& c = GetParam();
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath()};
    args.insert(args.end(), kLongWaits.begin(), kLongWaits.end());
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    CliProcess cli(args);
    ASSERT_EQ(device.read(kPoll.size(), 10s), kPoll);
    if (c.answerFirst) {
        ASSERT_TRUE(device.write(kPollReply));
        ASSERT_TRUE(cli.waitForLines(1, 10s)) << cli.out();
    }
    cli.signal(c.signal);
    const CliResult r = cli.finish(10s);
    ASSERT_FALSE(r.timedOut) << "still running after the signal";
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("summary: ", 0), 0U) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WatchStopped,
    ::testing::Values(
        StopCase{"WaitingForAReplyBySigint", {"watch", "--interval", "100"}, false, SIGINT},
        StopCase{"WaitingForAReplyBySigterm", {"watch", "--interval", "100"}, false, SIGTERM},
        StopCase{"BetweenPollsBySigint", {"watch", "--interval", "60000"}, true, SIGINT},
        StopCase{"BetweenPollsBySigterm", {"watch", "--interval", "60000"}, true, SIGTERM},
        // A closed terminal or ssh session ends it as Ctrl-C does.
        StopCase{"WaitingForAReplyBySighup", {"watch", "--interval", "100"}, false, SIGHUP},
        StopCase{"BetweenPollsBySighup", {"watch", "--interval", "60000"}, true, SIGHUP}),
    [](const auto& info) { return info.param.name; });

// A sensor that never answered makes a stopped watch fail (a script's `timeout 60 watch` learns
// of it), unless the watch runs as a service, whose stop by the service manager is a clean one.
struct NeverAnsweredCase {
    std::string name;
    std::vector<std::string> extra;
    int status;
};

class WatchStoppedNeverAnswered : public ::testing::TestWithParam<NeverAnsweredCase> {};

TEST_P(WatchStoppedNeverAnswered, EndsWithItsStatus) {
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath(), "--timeout", "50", "--retries", "0",
                                  "watch",  "--interval",       "50"};
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    CliProcess cli(args);
    // The second poll comes only once the first has timed out: a poll without a reply counted.
    ASSERT_EQ(device.read(2 * kPoll.size(), 10s).size(), 2 * kPoll.size());
    cli.signal(SIGTERM);
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find("summary: "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, WatchStoppedNeverAnswered,
                         ::testing::Values(NeverAnsweredCase{"AsAScript", {}, 1},
                                           NeverAnsweredCase{"AsAService", {"--clean-stop"}, 0}),
                         [](const auto& info) { return info.param.name; });

// A command that does one job is ended by either signal there and then, as any program is.
class OneJobStopped : public ::testing::TestWithParam<int> {};

TEST_P(OneJobStopped, WhileWaitingForTheReply) {
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath()};
    args.insert(args.end(), kLongWaits.begin(), kLongWaits.end());
    args.push_back("read");
    CliProcess cli(args);
    ASSERT_EQ(device.read(kPoll.size(), 10s), kPoll);
    cli.signal(GetParam());
    const CliResult r = cli.finish(10s);
    EXPECT_FALSE(r.timedOut) << "still running after the signal";
    EXPECT_FALSE(r.exited) << "exit status " << r.status << ": " << r.err;
    EXPECT_EQ(r.signal, GetParam()) << "ended by the signal itself, not by a crash: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, OneJobStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "Sigint"
                                                : info.param == SIGTERM ? "Sigterm"
                                                                        : "Sighup");
                         });

TEST(CliPortHold, KeepsOrdinaryUsersOutUntilTheCommandEnds) {
    Pty device;
    CliProcess cli({"--port", device.slavePath(), "watch", "--interval", "100"});
    // Once the first poll arrives, the command line holds the device.
    ASSERT_EQ(device.read(kPoll.size(), 10s), kPoll);
    const UnprivilegedOpen during = OpenAsNobody(device.slavePath());
    if (!during.tried) {
        GTEST_SKIP() << during.whyNot;
    }
    EXPECT_EQ(during.error, EBUSY) << std::strerror(during.error);

    cli.signal(SIGINT);
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    // The hold ends with the command, though the test keeps the terminal alive.
    EXPECT_EQ(OpenAsNobody(device.slavePath()).error, 0);
}

// A program that holds the terminal as this tool does, locked and in exclusive mode: root could
// open the device regardless, but the command line does not take it from that program.
TEST(CliPortHold, RefusesADeviceInExclusiveModeWithExitStatusThree) {
    Pty device;
    const int other = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const CliResult r = RunCli({"--port", device.slavePath(), "read"});
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + device.slavePath() + " at 9600 baud: " +
                         device.slavePath() + " is in use by another program\n");
    EXPECT_TRUE(device.read(1, 20ms).empty());
}

} // namespace
} // namespace qv::test
