// watch: one reading per line until SIGINT or SIGTERM, then a summary and a clean exit.

#include "cli_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

const std::string kTextSummary =
    R"(^summary: (\d+) polls?, (\d+) repl(?:y|ies), 0 faults, 0 failed readings\n$)";

struct WatchCase {
    std::string name;
    std::vector<std::string> cli;
    int signal;
    std::string header;   // the first line, if any
    std::string reading;  // every reading line, a regular expression
    std::string summary;  // a regular expression for the summary; (\d+) polls and (\d+) replies
    bool summaryOnStdout; // JSON: the last line of standard output; else standard error
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, PrintsReadingsUntilInterruptedThenASummary) {
    const WatchCase& c = GetParam();
    SimProcess sim({"--wind", "42"});
    std::vector<std::string> args{"--port", sim.devicePath()};
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    CliProcess cli(args);
    const std::size_t headerLines = c.header.empty() ? 0 : 1;
    ASSERT_TRUE(cli.waitForLines(headerLines + 3, 20s)) << cli.out();
    cli.signal(c.signal);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;

    std::vector<std::string> lines = Lines(r.out);
    std::string summary = r.err;
    if (c.summaryOnStdout) {
        ASSERT_FALSE(lines.empty());
        summary = lines.back();
        lines.pop_back();
        // Standard error has it too, as text: a service's journal gets it whatever the format.
        std::smatch text;
        ASSERT_TRUE(std::regex_search(r.err, text, std::regex(kTextSummary))) << r.err;
        std::smatch object;
        ASSERT_TRUE(std::regex_search(summary, object, std::regex(c.summary))) << summary;
        EXPECT_EQ(text[1], object[1]);
    }
    ASSERT_GE(lines.size(), headerLines + 3);
    if (!c.header.empty()) {
        EXPECT_EQ(lines.front(), c.header);
        lines.erase(lines.begin());
    }
    const std::regex reading(c.reading);
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, reading)) << line;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, std::regex(c.summary))) << summary;
    // Every poll got its reply, and every reading was printed.
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(std::stoul(m[2]), lines.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Watch,
    ::testing::Values(
        WatchCase{"TextEndedBySigint",
                  {"watch", "--interval", "50"},
                  SIGINT,
                  "",
                  kTime + R"( register 0 \(wind speed\): 42)",
                  kTextSummary,
                  false},
        WatchCase{
            "TwoRegistersEndedBySigterm",
            {"watch", "--interval", "50", "--count", "2"},
            SIGTERM,
            "",
            kTime +
                R"( register 0 \(wind speed\): 42; register 1 \(scaling coefficient\): 1\.0000)",
            kTextSummary,
            false},
        WatchCase{"Csv",
                  {"watch", "--interval", "50", "--csv", "--count", "3", "--start", "2"},
                  SIGINT,
                  "time,register 2 (offset),register 3,register 4 (baud code),fault",
                  kTime + ",500,0.00,9600,",
                  kTextSummary,
                  false},
        // A site whose sensors report tenths of m/s.
        WatchCase{"CsvWithAWindScale",
                  {"watch", "--interval", "50", "--csv", "--wind-scale", "0.1"},
                  SIGINT,
                  "time,register 0 (wind speed),fault",
                  kTime + ",4.2,",
                  kTextSummary,
                  false},
        WatchCase{"JsonWithAWindScaleKeepsTheRawValue",
                  {"--json", "watch", "--interval", "50", "--wind-scale", "0.1"},
                  SIGTERM,
                  "",
                  R"(\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                      R"(","ok":true,"registers":\[\{"register":0,"raw":42,)"
                      R"("name":"wind speed","value":4.2,"text":"4.2"\}\],"attempts":1,)"
                      R"("faults":\[\]\})",
                  R"(^\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                      R"(","ok":true,"summary":\{"polls":(\d+),"replies":(\d+),)"
                      R"("failed_readings":0,"faults":\{\},"network":null\}\}$)",
                  true},
        // Each column is its register's, whatever the start of the read.
        WatchCase{"CsvFromStartOne",
                  {"watch", "--interval", "50", "--csv", "--count", "2", "--start", "1"},
                  SIGINT,
                  "time,register 1 (scaling coefficient),register 2 (offset),fault",
                  kTime + ",1.0000,500,",
                  kTextSummary,
                  false},
        WatchCase{"Json",
                  {"--json", "watch", "--interval", "50"},
                  SIGINT,
                  "",
                  R"(\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                      R"(","ok":true,"registers":\[\{"register":0,"raw":42,)"
                      R"("name":"wind speed","value":42,"text":"42"\}\],"attempts":1,)"
                      R"("faults":\[\]\})",
                  R"(^\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                      R"(","ok":true,"summary":\{"polls":(\d+),"replies":(\d+),)"
                      R"("failed_readings":0,"faults":\{\},"network":null\}\}$)",
                  true}),
    [](const auto& info) { return info.param.name; });

TEST(WatchOnADeadLine, ReportsEveryFailedReadingAndCountsFaultsByKind) {
    SimProcess sim({"--drop=1"});
    CliProcess cli({"--port", sim.devicePath(), "--json", "--timeout", "100", "--retries", "1",
                    "watch", "--interval", "50"});
    ASSERT_TRUE(cli.waitForLines(2, 20s)) << cli.out();
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    // Polls went out and not one got a good reply.
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3U);
    const std::string summary = lines.back();
    lines.pop_back();
    const std::regex failed(R"(\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                            R"(","ok":false,"fault":"timeout","error":"[^"]+ at 9600 baud: )"
                            R"(poll of address 2: timeout: no reply within 100 ms after 2 )"
                            R"(attempts","attempts":2,"faults":\["timeout","timeout"\]\})");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, failed)) << line;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        summary, m,
        std::regex(R"(\{"command":"watch","port":"[^"]+","address":2,"time":")" + kTime +
                   R"(","ok":false,"summary":\{"polls":(\d+),"replies":0,)"
                   R"("failed_readings":(\d+),"faults":\{"timeout":(\d+)\},"network":null\}\})")))
        << summary;
    EXPECT_EQ(std::stoul(m[2]), lines.size());
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(std::stoul(m[1]), 2 * lines.size());
}

// A failed reading is a row too: its time, no values, and the fault kind, so that the gap in the
// series is in the file and not only on the terminal.
TEST(WatchCsvOnADeadLine, WritesARowForEveryFailedReading) {
    SimProcess sim({"--drop=1"});
    CliProcess cli({"--port", sim.devicePath(), "--timeout", "100", "--retries", "0", "watch",
                    "--interval", "50", "--csv", "--count", "2"});
    ASSERT_TRUE(cli.waitForLines(3, 20s)) << cli.out();
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines.front(), "time,register 0 (wind speed),register 1 (scaling coefficient),fault");
    lines.erase(lines.begin());
    const std::regex row(kTime + ",,,timeout");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, row)) << line;
    }
    // Standard error says the same, one fault line for each row, naming the line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(lines.size()) + 1)
        << r.err;
    EXPECT_NE(r.err.find(" fault: " + sim.devicePath() + " at 9600 baud: poll of address 2: "),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace qv::test
