// Standard output as a place that can fail: a full disk, a device that takes nothing, a reader
// that goes away. Every write is checked; a failure stops the command with a message naming the
// output and the system's reason, and exit status 4; a row is in the output whole or not at all;
// a reader that goes away is a quiet end.

#include "cli_process.h"
#include "temp_dir.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFullDevice = "/dev/full";
const std::string kNoSpace = "qv2716e-cli: error: standard output: No space left on device\n";

struct FullCase {
    std::string name;
    std::vector<std::string> cli; // after --port, when it needs a sensor
    bool needsSensor;
};

class OutputOnAFullDevice : public ::testing::TestWithParam<FullCase> {};

TEST_P(OutputOnAFullDevice, IsAnErrorWithItsOwnStatus) {
    SimProcess sim;
    std::vector<std::string> args;
    if (GetParam().needsSensor) {
        args = {"--port", sim.devicePath()};
    }
    args.insert(args.end(), GetParam().cli.begin(), GetParam().cli.end());
    const CliResult r = RunCliTo(args, kFullDevice);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(kNoSpace), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, OutputOnAFullDevice,
                         ::testing::Values(FullCase{"Read", {"read"}, true},
                                           FullCase{"JsonInfo", {"--json", "info"}, true},
                                           FullCase{
                                               "WriteParam", {"write-param", "2", "600"}, true},
                                           FullCase{"Help", {"--help"}, false},
                                           FullCase{"Version", {"--version"}, false}),
                         [](const auto& info) { return info.param.name; });

// A watch logging to a disk that fills up: it stops there, says why, and the file ends with the
// last whole row; none is cut in half.
TEST(OutputOnAFullDisk, WatchStopsWithWholeRowsAndSaysWhy) {
    const SmallDisk disk(64);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why();
    }
    // One page of room: about a hundred rows.
    disk.fill("filler", 4096);
    SimProcess sim({"--wind", "42"});
    CliProcess watch({"--port", sim.devicePath(), "watch", "--interval", "50", "--csv"},
                     disk.file("wind.csv"));
    const CliResult r = watch.finish(60s);
    ASSERT_TRUE(r.exited) << "it must end by itself once the disk is full: " << r.err;
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(kNoSpace), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("summary: "), std::string::npos) << r.err;

    std::ifstream in(disk.file("wind.csv"));
    const std::string csv(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(csv.size(), 1000U);
    EXPECT_EQ(csv.back(), '\n') << "the last row is whole";
    const std::vector<std::string> lines = Lines(csv);
    EXPECT_EQ(lines.front(), "time,register 0 (wind speed),fault");
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,42,)");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << "row " << i << ": " << lines[i];
    }
}

// `qv2716e-cli watch | head -1`: the reader goes away once it has its line, and the watch ends
// as if stopped, with its summary, and no error.
TEST(OutputReaderGone, EndsAWatchQuietly) {
    SimProcess sim;
    CliProcess watch({"--port", sim.devicePath(), "watch", "--interval", "50"});
    ASSERT_TRUE(watch.waitForLines(1, 20s)) << watch.out();
    watch.closeOutput();
    const CliResult r = watch.finish(20s);
    ASSERT_TRUE(r.exited) << "a closed pipe must not kill it (signal " << r.signal << ")";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("summary: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

TEST(OutputReaderGone, EndsAScanQuietlyWithWhatItFound) {
    SimProcess sim({"--address", "1,2"});
    CliProcess scan({"--port", sim.devicePath(), "scan", "--timeout", "500"});
    ASSERT_TRUE(scan.waitForLines(1, 20s)) << scan.out();
    scan.closeOutput();
    const CliResult r = scan.finish(20s);
    ASSERT_TRUE(r.exited) << "a closed pipe must not kill it (signal " << r.signal << ")";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

} // namespace
} // namespace qv::test
