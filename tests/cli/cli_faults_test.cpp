// Every reply is checked: each fault of the simulated line is recognised, retried and reported,
// and a line that fails only sometimes is ridden out by the retries.

#include "cli_process.h"
#include "crc16.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + word.size())) {
        ++n;
    }
    return n;
}

struct FaultCase {
    std::string name;
    std::string simOption; // the fault, as the simulator names it
    std::vector<std::string> cli;
    std::string key;   // "fault" in the JSON
    std::string words; // in the message on standard error
    int attempts = 3;  // requests sent with --retries 2
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFault, IsRetriedThenReportedWithExitStatusOne) {
    const FaultCase& c = GetParam();
    SimProcess sim({"-v", "--seed", "7", c.simOption + "=1"});
    std::vector<std::string> args{"--port", sim.devicePath(), "--retries", "2", "--json"};
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    args.push_back("read");
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1);
    // The message names the line: the port and the baud rate.
    EXPECT_EQ(r.err.rfind("qv2716e-cli: error: " + sim.devicePath() +
                              " at 9600 baud: poll of "
                              "address 2: ",
                          0),
              0U)
        << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    const std::string attempts = std::to_string(c.attempts);
    EXPECT_NE(r.err.find(c.attempts == 1 ? "after 1 attempt\n" : "after " + attempts + " attempts"),
              std::string::npos)
        << r.err;
    const std::string q = "\"" + c.key + "\"";
    EXPECT_NE(r.out.find(R"("ok":false,"fault":)" + q), std::string::npos) << r.out;
    std::string faults;
    for (int i = 0; i < c.attempts; ++i) {
        faults += (i == 0 ? "" : ",") + q;
    }
    EXPECT_NE(r.out.find(R"("attempts":)" + attempts + R"(,"faults":[)" + faults + "]"),
              std::string::npos)
        << r.out;
    // That many requests reached the sensor: the first and the retries, if any.
    EXPECT_EQ(Count(sim.stderrText(), " rx "), static_cast<std::size_t>(c.attempts))
        << sim.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LineFault,
    ::testing::Values(
        FaultCase{"CorruptCrc", "--corrupt-crc", {}, "bad_crc", "bad CRC"},
        FaultCase{"Drop", "--drop", {"--timeout", "100"}, "timeout", "no reply within 100 ms"},
        // An exception reply is the sensor's answer: reported at once, never asked again.
        FaultCase{"ExceptionIsNotRetried",
                  "--exception",
                  {},
                  "exception",
                  "04 (slave device failure)",
                  1},
        FaultCase{"Garbage", "--garbage", {}, "bad_reply", "of garbage before the reply"},
        FaultCase{"Truncate", "--truncate", {"--timeout", "100"}, "short_reply", "short reply"},
        FaultCase{"Duplicate", "--duplicate", {}, "bad_reply", "more after the reply"}),
    [](const auto& info) { return info.param.name; });

class FlakyLine : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FlakyLine, IsRiddenOutByRetries) {
    const FaultCase& c = GetParam();
    // Half the replies fail. Each seed repeats its run exactly; try seeds until one has a
    // first attempt that fails, so that the recovery is shown, not assumed.
    const std::regex attempts(R"re("attempts":(\d+),"faults":\[([^\]]*)\])re");
    bool recovered = false;
    for (int seed = 1; seed <= 20 && !recovered; ++seed) {
        SimProcess sim({"--seed", std::to_string(seed), "--wind", "88", c.simOption + "=0.5"});
        std::vector<std::string> args{"--port", sim.devicePath(), "--retries", "30", "--json"};
        args.insert(args.end(), c.cli.begin(), c.cli.end());
        args.push_back("read");
        const CliResult r = RunCli(args);
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.status, 0) << "seed " << seed << ": " << r.err;
        EXPECT_NE(r.out.find(R"("raw":88)"), std::string::npos) << r.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, attempts)) << r.out;
        const int n = std::stoi(m[1]);
        if (n > 1) {
            recovered = true;
            EXPECT_EQ(Count(m[2], "\"" + c.key + "\""), static_cast<std::size_t>(n - 1)) << r.out;
        }
    }
    EXPECT_TRUE(recovered) << "no seed made the first attempt fail";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FlakyLine,
    ::testing::Values(FaultCase{"CorruptCrc", "--corrupt-crc", {}, "bad_crc", ""},
                      FaultCase{"Drop", "--drop", {"--timeout", "100"}, "timeout", ""},
                      FaultCase{"Garbage", "--garbage", {}, "bad_reply", ""},
                      FaultCase{"Truncate", "--truncate", {"--timeout", "100"}, "short_reply", ""},
                      FaultCase{"Duplicate", "--duplicate", {}, "bad_reply", ""}),
    [](const auto& info) { return info.param.name; });

// Replies the simulator never gives, from a test that plays the device.
struct ReplyCase {
    std::string name;
    std::vector<std::uint8_t> reply; // CRC appended
    std::string key;
    std::string words;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class BadReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(BadReply, IsNamed) {
    const ReplyCase& c = GetParam();
    Pty device;
    CliProcess cli({"--port", device.slavePath(), "--retries", "0", "--json", "read"});
    ASSERT_EQ(device.read(8, 10s).size(), 8U);
    std::vector<std::uint8_t> reply = c.reply;
    AppendCrc(reply);
    ASSERT_TRUE(device.write(reply));
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("fault":")" + c.key + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, BadReply,
                         ::testing::Values(ReplyCase{"FromAnotherStation",
                                                     {0x03, 0x03, 0x02, 0x00, 0x7B},
                                                     "wrong_address",
                                                     "wrong address: from station 3, expected 2"},
                                           ReplyCase{"ToAnotherFunction",
                                                     {0x02, 0x04, 0x02, 0x00, 0x7B},
                                                     "wrong_function",
                                                     "wrong function: function 4, expected 3"},
                                           ReplyCase{"WrongByteCount",
                                                     {0x02, 0x03, 0x04, 0x00, 0x7B},
                                                     "bad_reply",
                                                     "bad reply: byte count 4, expected 2"},
                                           ReplyCase{"BusyException",
                                                     {0x02, 0x83, 0x06},
                                                     "exception",
                                                     "06 (slave device busy)"},
                                           ReplyCase{"IllegalAddressException",
                                                     {0x02, 0x83, 0x02},
                                                     "exception",
                                                     "02 (illegal data address)"}),
                         [](const auto& info) { return info.param.name; });

// Whatever the retries allow, one exception reply ends the request: nothing more is sent.
TEST(ExceptionReply, EndsTheRequestWithoutARetry) {
    Pty device;
    CliProcess cli({"--port", device.slavePath(), "--retries", "5", "--timeout", "200", "--json",
                    "write-param", "2", "750"});
    ASSERT_EQ(device.read(8, 10s).size(), 8U);
    std::vector<std::uint8_t> reply{0x02, 0x86, 0x02};
    AppendCrc(reply);
    ASSERT_TRUE(device.write(reply));
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("02 (illegal data address)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("after 1 attempt\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(R"("fault":"exception","exception":2,)"), std::string::npos) << r.out;
    // The program has ended, so a second request would be waiting here already.
    EXPECT_TRUE(device.read(1, 20ms).empty());
}

// A line that takes no more bytes (its output stopped, as by flow control, or a stalled adapter):
// the request waits for room at most the reply's time, then the command says so; a line that
// starts again while the request waits delivers it whole.
struct StalledCase {
    std::string name;
    bool resumed; // the line takes bytes again while the request waits
};

class StalledLine : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledLine, EndsTheWaitForRoomOrDeliversTheRequestWhole) {
    const std::vector<std::uint8_t> poll = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39};
    Pty device;
    CliProcess watch({"--port", device.slavePath(), "--timeout", "1000", "--retries", "0", "watch",
                      "--interval", "100"});
    ASSERT_EQ(device.read(poll.size(), 10s), poll);
    // The line's output stops: the next poll finds no room.
    ASSERT_EQ(::tcflow(device.slaveFd(), TCOOFF), 0) << std::strerror(errno);
    if (!GetParam().resumed) {
        const CliResult r = watch.finish(20s);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("writing to " + device.slavePath() + " failed: Connection timed out"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("summary: "), std::string::npos) << r.err;
        return;
    }
    // The first poll's second of waiting for its reply, then the next poll is held: nothing
    // comes until the line runs again, and then the poll, whole.
    EXPECT_TRUE(device.read(1, 1500ms).empty());
    ASSERT_EQ(::tcflow(device.slaveFd(), TCOON), 0) << std::strerror(errno);
    ASSERT_EQ(device.read(poll.size(), 10s), poll);
    const std::vector<std::uint8_t> reply = {0x02, 0x03, 0x02, 0x00, 0x2A, 0x7D, 0x9B};
    ASSERT_TRUE(device.write(reply));
    ASSERT_TRUE(watch.waitForLines(1, 10s)) << watch.out();
    EXPECT_NE(watch.out().find("register 0 (wind speed): 42"), std::string::npos) << watch.out();
}

INSTANTIATE_TEST_SUITE_P(Cli, StalledLine,
                         ::testing::Values(StalledCase{"NeverTakesTheRequest", false},
                                           StalledCase{"TakesItWhenItRunsAgain", true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qv::test

namespace qv::test {
namespace {

// Silence alone (nobody at the address, a wrong rate, swapped wires, no power) ends a command
// with the next steps to try; a reply that came but failed its checks is no silence.
struct HintCase {
    const char* name;
    std::vector<std::string> simArgs;
    bool hint;
};

void PrintTo(const HintCase& row, std::ostream* out) {
    *out << row.name;
}

class NoReplyHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(NoReplyHint, FollowsOnlySilence) {
    const HintCase& row = GetParam();
    SimProcess sim(row.simArgs);
    const CliResult r =
        RunCli({"--port", sim.devicePath(), "--timeout", "100", "--retries", "1", "read"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("no reply? ") != std::string::npos, row.hint) << r.err;
    if (row.hint) {
        EXPECT_NE(r.err.find("qv2716e-cli scan --baud all"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("A and B wires"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, NoReplyHint,
                         ::testing::Values(HintCase{"NobodyAtTheAddress", {"--address", "7"}, true},
                                           HintCase{
                                               "AnotherRate", {"--sensor", "2:baud=4800"}, true},
                                           HintCase{"BadCrc", {"--corrupt-crc", "1"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::test
