// watch over several sensors on one line: each polled in turn, a silent one counted apart
// without holding up the others, and a summary per address.

#include "cli_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Sensors at 2 and 7 (7 reads 55); nobody answers at 3. Each watch waits a second for a reply,
// so that the sensors there are heard on a loaded machine too; the silent one costs that second.
std::vector<std::string> BusWithAGap() {
    // The two sensors report different winds, so a reply credited to the wrong address shows up in
    // the value: 42 belongs to 2, 55 to 7.
    return {"--address", "2,7", "--wind", "42", "--sensor", "7:wind=55"};
}

TEST(WatchSeveralAddresses, ReadsTheAnsweringSensorsAndCountsTheSilentOne) {
    SimProcess sim(BusWithAGap());
    CliProcess cli({"--port", sim.devicePath(), "--json", "--timeout", "1000", "watch", "--address",
                    "2,3,7", "--interval", "50"});
    // Nine lines are three rounds of three addresses, so each address has been polled three times
    // before the signal goes out. With the three summaries printed at the end, that gives the
    // minimum of 12 lines checked below.
    ASSERT_TRUE(cli.waitForLines(9, 30s)) << cli.out();
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    // Address 3 never answered.
    EXPECT_EQ(r.status, 1) << r.err;

    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 12U);
    std::map<int, Json> summaries;
    // The summaries are the last three lines. Taking them off the back leaves only readings in
    // lines, and keying them by address makes their own order irrelevant. Two summaries for one
    // address would leave the map short of three entries.
    for (int k = 0; k < 3; ++k) {
        const Json s = Json::parse(lines.back());
        lines.pop_back();
        ASSERT_TRUE(s.contains("summary")) << s.dump();
        summaries[s.at("address").get<int>()] = s;
    }
    std::map<int, long> good;
    std::map<int, long> failed;
    std::vector<int> order;
    for (const std::string& line : lines) {
        const Json j = Json::parse(line);
        const int address = j.at("address").get<int>();
        order.push_back(address);
        if (j.at("ok").get<bool>()) {
            ++good[address];
            EXPECT_EQ(j.at("registers").at(0).at("raw").get<int>(), address == 7 ? 55 : 42);
        } else {
            ++failed[address];
            EXPECT_EQ(j.at("fault"), "timeout");
            // A silent sensor is not asked again in the same round.
            EXPECT_EQ(j.at("attempts"), 1) << line;
        }
    }
    // In turn: 2, 3, 7, 2, 3, 7, ...
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The signal may land in the middle of a round, so the check works per position and needs
        // no whole number of rounds: i = 4 gives 4 % 3 = 1, address 3.
        EXPECT_EQ(order[i], (std::vector<int>{2, 3, 7}).at(i % 3)) << i;
    }
    EXPECT_GE(good[2], 3);
    EXPECT_GE(good[7], 3);
    // Address 3 has no entry in good when it never replied; operator[] then creates one holding 0.
    EXPECT_EQ(good[3], 0);
    EXPECT_EQ(failed[2] + failed[7], 0);
    ASSERT_EQ(summaries.size(), 3U);
    // How many rounds fit in before the signal varies, so the summaries are compared with the
    // readings counted above, not with fixed numbers.
    EXPECT_EQ(summaries[2]["summary"]["replies"], good[2]);
    EXPECT_EQ(summaries[7]["summary"]["replies"], good[7]);
    EXPECT_EQ(summaries[2]["ok"], true);
    EXPECT_EQ(summaries[3]["ok"], false);
    EXPECT_EQ(summaries[3]["summary"]["replies"], 0);
    EXPECT_EQ(summaries[3]["summary"]["failed_readings"], failed[3]);
    // Each failed reading made a single attempt, so timeouts and failed readings come to the same
    // number.
    EXPECT_EQ(summaries[3]["summary"]["faults"]["timeout"], failed[3]);
}

TEST(WatchSeveralAddresses, CsvHasAnAddressColumnAndTextASummaryPerAddress) {
    SimProcess sim(BusWithAGap());
    // The list is given as 7,3, out of numeric order, so the rows also show that polling follows
    // the order on the command line.
    CliProcess cli({"--port", sim.devicePath(), "--timeout", "1000", "watch", "--address", "7,3",
                    "--interval", "50", "--csv"});
    ASSERT_TRUE(cli.waitForLines(5, 30s)) << cli.out();
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines.front(), "time,address,register 0 (wind speed),fault");
    const std::regex good(R"([^,]+,7,55,)");
    const std::regex silent(R"([^,]+,3,,timeout)");
    // Row 0 is the header. With two addresses, odd rows (1, 3) belong to 7 and even rows (2, 4) to
    // 3.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], i % 2 == 1 ? good : silent)) << lines[i];
    }
    // The \1 repeats the captured poll count, so 3 polls must go with 3 replies. The summaries are
    // looked for in the error output, as each row after the header in the standard output must be
    // a reading.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(summary for address 7: (\d+) polls?, \1 repl(y|ies), 0 faults)")))
        << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(summary for address 3: (\d+) polls?, 0 replies, \1 faults? )"
                          R"(\(timeout \1\), \1 failed readings?)")))
        << r.err;
}

struct BadAddressList {
    std::string name;
    std::string list;
    std::string message;
};

class WatchAddressListRefused : public ::testing::TestWithParam<BadAddressList> {};

TEST_P(WatchAddressListRefused, WithAUsageError) {
    const BadAddressList& c = GetParam();
    // The port does not exist, so a list that passed the check would end with status 3 from the
    // failed open instead of 2.
    const CliResult r = RunCli({"--port", "/nonexistent/tty", "watch", "--address", c.list});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// The name becomes part of the test's name, so it must be unique and free of punctuation. In the
// last case 2.5 comes to address 2, so duplicates are found among the converted addresses, while
// the message quotes the list as typed.
INSTANTIATE_TEST_SUITE_P(
    Cli, WatchAddressListRefused,
    ::testing::Values(BadAddressList{"Twice", "2,3,2", "--address names 2 twice"},
                      BadAddressList{"EmptyPart", "2,,3", "--address"},
                      BadAddressList{"OutOfRange", "2,300", "--address"},
                      BadAddressList{"TrailingComma", "2,", "--address"},
                      BadAddressList{"LeadingComma", ",2,3", "--address must be a number (got '')"},
                      BadAddressList{"TwiceOnceRounded", "2,3,2.5",
                                     "--address names 2 twice (got "
                                     "'2,3,2.5')"}),
    [](const auto& info) { return info.param.name; });

TEST(AddressList, IsForWatchOnly) {
    const CliResult r = RunCli({"--port", "/nonexistent/tty", "read", "--address", "2,3"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
} // namespace qv::test
