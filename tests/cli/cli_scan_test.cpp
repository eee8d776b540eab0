// scan: the devices on a simulated bus found at their addresses and rates, and nothing else:
// no sensor from noise, collisions or a rate that was not asked for.

#include "cli_process.h"
#include "test_pty.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Short ranges keep each scan short; the wait for each reply leaves room for a loaded machine,
// on which a simulator that is not scheduled for a tenth of a second is nothing unusual.
constexpr const char* kScanWait = "500";

// The common options go in front of the test's own, so {"--from", "1"} runs as --port, the
// simulator's path, scan, --timeout 500, --from 1. args is a copy, and the caller's list stays as
// it was.
CliResult Scan(const SimProcess& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.devicePath(), "scan", "--timeout", kScanWait});
    return RunCli(args);
}

// Json::parse throws on a line that is not JSON, so a stray line of plain text, or a blank one, on
// standard output fails the test that called this.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    for (const std::string& line : Lines(out)) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

TEST(Scan, FindsEverySensorAtItsAddressAndRateWithItsInformation) {
    SimProcess sim({"--address", "2,7", "--sensor", "2:wind=123,info=QV2716E-A02", "--sensor",
                    "7:wind=77,info=QV2716E-A07", "--sensor",
                    "3:baud=4800,wind=55,info=QV2716E-B03"});
    // Seven addresses at two rates make 14 probes, of which three are answered. Sensor 3 speaks
    // only 4800 and so comes first, though address 2 is lower.
    const CliResult r = Scan(sim, {"--from", "1", "--to", "7", "--baud", "4800,9600"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // Each device as it answers, the rates in the order given; then the table by address.
    EXPECT_EQ(r.out, "address 3 at 4800 baud: wind speed 55, device information QV2716E-B03\n"
                     "address 2 at 9600 baud: wind speed 123, device information QV2716E-A02\n"
                     "address 7 at 9600 baud: wind speed 77, device information QV2716E-A07\n"
                     "\n"
                     "address  baud   wind speed  device information\n"
                     "2        9600   123         QV2716E-A02\n"
                     "3        4800   55          QV2716E-B03\n"
                     "7        9600   77          QV2716E-A07\n"
                     "3 devices found at addresses 1 to 7 at 4800 and 9600 baud\n");
    // Standard error is a pipe here: no progress line, nothing at all.
    EXPECT_EQ(r.err, "");
}

// One scan that must report exactly the given text: the simulator's options, the scan's own
// arguments and the whole of standard output.
struct MissCase {
    std::string name;
    std::vector<std::string> sim;
    std::vector<std::string> scan;
    std::string out;
};

// GoogleTest finds this by the type's namespace, so it must stay beside MissCase. The suite below
// has no name generator, and the case's name is seen only through this printer.
void PrintTo(const MissCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanMiss : public ::testing::TestWithParam<MissCase> {};

TEST_P(ScanMiss, FindsOnlyWhatAnswersInTheRangeAtTheRatesAsked) {
    const MissCase& c = GetParam();
    SimProcess sim(c.sim);
    const CliResult r = Scan(sim, c.scan);
    ASSERT_TRUE(r.exited) << r.err;
    // The expected status follows from the expected text: a scan that finds nothing prints its
    // summary line alone and exits with 1, while one device already makes five lines (the device,
    // a blank line, the header, its row and the summary) and exits with 0.
    EXPECT_EQ(r.status, Lines(r.out).size() > 1 ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

// The summary line shows how the arguments were understood. "0.5e1" is 5 and " 6.9" is rounded
// down to 6, giving addresses 5 to 6; "4800,9600,4800" is reported as two rates, in the order of
// their first mention. The value x for --from is accepted because a later --from replaces it,
// which does not hold for --baud: ScanUsage has a replaced rate that is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cli, ScanMiss,
    ::testing::Values(
        MissCase{"NoneInTheRange",
                 {"--address", "9"},
                 {"--from", "1", "--to", "3"},
                 "no device found at addresses 1 to 3 at 9600 baud\n"},
        MissCase{"SensorAtARateNotListed",
                 {"--address", "2", "--wind", "5", "--sensor", "3:baud=4800"},
                 {"--from", "2", "--to", "3", "--baud", "9600"},
                 "address 2 at 9600 baud: wind speed 5, device information QV2716E-V10\n\n"
                 "address  baud   wind speed  device information\n"
                 "2        9600   5           QV2716E-V10\n"
                 "1 device found at addresses 2 to 3 at 9600 baud\n"},
        MissCase{"OnlySensorAtAnotherRate",
                 {"--sensor", "3:baud=19200"},
                 {"--from", "2", "--to", "4", "--baud", "2400,4800,9600"},
                 "no device found at addresses 2 to 4 at 2400, 4800 and 9600 baud\n"},
        MissCase{"RateTwiceInTheListProbedOnce",
                 {"--address", "9"},
                 {"--from", "1", "--to", "1", "--baud", "4800,9600,4800"},
                 "no device found at addresses 1 to 1 at 4800 and 9600 baud\n"},
        MissCase{"AddressesInTheWindowsNumberFormRoundedDown",
                 {"--address", "9"},
                 {"--from", "0.5e1", "--to", " 6.9"},
                 "no device found at addresses 5 to 6 at 9600 baud\n"},
        MissCase{
            "OptionsGivenTwiceTakeTheLast",
            {"--address", "9"},
            {"--from", "x", "--from", "3", "--to", "3", "--baud", "2400,4800", "--baud", "9600"},
            "no device found at addresses 3 to 3 at 9600 baud\n"},
        MissCase{"TheWholeListByAll",
                 {"--sensor", "3:baud=2400,wind=9"},
                 {"--from", "3", "--to", "3", "--baud", "all"},
                 "address 3 at 2400 baud: wind speed 9, device information QV2716E-V10\n\n"
                 "address  baud   wind speed  device information\n"
                 "3        2400   9           QV2716E-V10\n"
                 "1 device found at addresses 3 to 3 at 2400, 4800, 9600 and 19200 baud\n"}));

// Bytes that fail a check never make a device: not at the address they came from, and not
// anywhere else. The address is named on standard error and in the summary instead.
struct NoiseCase {
    std::string name;
    std::vector<std::string> sim;
    int address; // where the bytes come from
    // The fault's name as the JSON summary gives it; standard error describes it in words instead.
    std::string fault;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(ScanNoise, MakesNoDeviceAndNamesTheAddress) {
    const NoiseCase& c = GetParam();
    SimProcess sim(c.sim);
    // The range takes in addresses beside the noisy one, so bytes credited to a neighbour would
    // show up as a wrong entry.
    const CliResult r = Scan(sim, {"--from", "3", "--to", "5", "--json"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    // With --json each device found adds an object before the summary, so a single line already
    // means that none was reported.
    ASSERT_EQ(lines.size(), 1U) << r.out;
    const Json& summary = lines[0]["summary"];
    EXPECT_EQ(summary["found"], 0);
    EXPECT_EQ(summary["devices"], Json::array());
    // The whole array is compared, so a second garbled entry fails as well. For address 4 and
    // bad_crc the text built here is [{"address":4,"baud":9600,"fault":"bad_crc"}]. Key order
    // counts too, since ordered_json compares its objects as sequences.
    EXPECT_EQ(summary["garbled"], Json::parse(R"([{"address":)" + std::to_string(c.address) +
                                              R"(,"baud":9600,"fault":")" + c.fault + R"("}])"));
    EXPECT_NE(r.err.find("address " + std::to_string(c.address) + " at 9600 baud: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("twice: not counted"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ScanNoise,
    ::testing::Values(
        // Two sensors at one address answer together; their replies collide on the line.
        NoiseCase{"TwoSensorsAtOneAddress", {"--address", "4,4"}, 4, "bad_crc"},
        NoiseCase{"GarbageBeforeEveryReply",
                  {"--address", "4", "--garbage", "1", "--seed", "3"},
                  4,
                  "bad_reply"},
        NoiseCase{"EveryCrcBroken", {"--address", "5", "--corrupt-crc", "1"}, 5, "bad_crc"},
        NoiseCase{"EveryReplyCutShort",
                  {"--address", "3", "--truncate", "1", "--seed", "3"},
                  3,
                  "short_reply"}));

TEST(Scan, NoiseNowAndThenFindsOnlyTheSensorsThere) {
    // Half the replies have garbage before them: a sensor may be missed, never invented. The
    // asked-again rule finds most of them: over four runs, some are found.
    std::size_t found = 0;
    // The exit status is left unchecked because a single run may rightly find nothing; only the
    // total over the four seeds has to be above zero.
    for (const int seed : {1, 2, 3, 4}) {
        SimProcess sim({"--address", "2,4", "--garbage", "0.5", "--seed", std::to_string(seed)});
        const CliResult r = Scan(sim, {"--from", "1", "--to", "5", "--json"});
        ASSERT_TRUE(r.exited) << r.err;
        const std::vector<Json> lines = JsonLines(r.out);
        ASSERT_FALSE(lines.empty());
        const Json& summary = lines.back().at("summary");
        // Five addresses at one rate are five probes, even when a garbled reply made the scan ask
        // again: the count is of places looked at, not of polls sent. It also shows that noise did
        // not end the scan early.
        ASSERT_EQ(summary.at("probes"), 5) << r.out;
        for (const Json& device : summary.at("devices")) {
            const int address = device["address"];
            EXPECT_TRUE(address == 2 || address == 4) << "seed " << seed << ": " << r.out;
        }
        // Each run can add 0, 1 or 2, so the total lies between 0 and 8 when nothing is invented.
        found += summary.at("devices").size();
    }
    EXPECT_GT(found, 0U);
}

TEST(Scan, AnExceptionReplyShowsADevice) {
    SimProcess sim({"--address", "6", "--exception"});
    // Address 5 is silent and 6 refuses, so the one device in the summary must come from the
    // exception. The status is 0: a refusal is still proof that something is there.
    const CliResult r = Scan(sim, {"--from", "5", "--to", "6"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    // The bytes quoted in the message begin with the address, 06, and carry the exception code,
    // 04, that the words before them name. Both the wind speed and the device information are
    // refused, and the line reports each.
    EXPECT_EQ(
        lines.front(),
        "address 6 at 9600 baud: answers with exception 04 (slave device failure), device "
        "information not read (exception: 04 (slave device failure) (received: 06 A6 04 EB A2))");
    EXPECT_EQ(lines.back(), "1 device found at addresses 5 to 6 at 9600 baud");
}

TEST(Scan, AnExceptionDeviceIsAWholeRowOfTheTable) {
    // The exception's words are wider than the wind speed column's header: the column widens,
    // and the device information stays a column of its own.
    SimProcess sim({"--address", "6", "--exception"});
    const CliResult r = Scan(sim, {"--from", "6", "--to", "6"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // These are the device's own line, a blank line, the header, one row and the summary. The
    // assertion guards the indexing below, which would otherwise run past the end of a shorter
    // output.
    ASSERT_EQ(lines.size(), 5U) << r.out;
    EXPECT_EQ(lines[1], "");
    // The exception text is 35 characters wide and columns are two spaces apart, so "wind speed",
    // with 10 characters, is followed by 25 spaces of padding and 2 of gap. A change to the
    // exception's wording moves this header too.
    EXPECT_EQ(lines[2], "address  baud   wind speed                           device information");
    // The dash fills the cell of device information that could not be read.
    EXPECT_EQ(lines[3], "6        9600   exception 04 (slave device failure)  -");
    EXPECT_EQ(lines[4], "1 device found at addresses 6 to 6 at 9600 baud");
}

TEST(Scan, CountsAGoodSensorAndAnExceptionOneAndNamesAGarbledOne) {
    // One bus: a sensor that answers, one that refuses with an exception (a device all the
    // same), and one whose every reply fails its CRC (asked twice, named, not counted).
    SimProcess sim(
        {"--address", "2,5,9", "--sensor", "5:exception=1", "--sensor", "9:corrupt-crc=1"});
    const CliResult r = Scan(sim, {"--from", "2", "--to", "9", "--json"});
    ASSERT_TRUE(r.exited) << r.err;
    // One garbled address does not spoil the status: two devices were found, so it is 0, where
    // ScanNoise expects 1 because its garbled address is all there is.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    // Two device objects and the summary. Address 9 gets no object of its own and appears only in
    // the summary's garbled list and on standard error.
    ASSERT_EQ(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines[0]["address"], 2);
    EXPECT_EQ(lines[0]["exception"], nullptr);
    EXPECT_EQ(lines[1]["address"], 5);
    // A device object has either a wind speed or an exception, and the other one is null: address
    // 2 has no exception, address 5 no wind speed.
    EXPECT_EQ(lines[1]["wind_speed"], nullptr);
    EXPECT_EQ(lines[1]["exception"], 4);
    const Json& summary = lines[2]["summary"];
    EXPECT_EQ(summary["found"], 2);
    EXPECT_EQ(summary["devices"],
              Json::parse(R"([{"address":2,"baud":9600},{"address":5,"baud":9600}])"));
    EXPECT_EQ(summary["garbled"], Json::parse(R"([{"address":9,"baud":9600,"fault":"bad_crc"}])"));
    EXPECT_NE(r.err.find("address 9 at 9600 baud: bad CRC"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("twice: not counted"), std::string::npos) << r.err;
}

TEST(Scan, AGoodSensorAndAnExceptionOneShareTheTablesColumns) {
    SimProcess sim({"--address", "2,5", "--sensor", "2:wind=123,info=QV2716E-A02", "--sensor",
                    "5:exception=1"});
    const CliResult r = Scan(sim, {"--from", "2", "--to", "5"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // Each device as it answers, a blank line, then the table.
    const std::vector<std::string> lines = Lines(r.out);
    // Two device lines and the blank one come first, so the header is at index 3 and the summary
    // at index 6.
    ASSERT_EQ(lines.size(), 7U) << r.out;
    EXPECT_EQ(lines[3], "address  baud   wind speed                           device information");
    // The column is as wide as its widest cell in any row, so the exception at address 5 also
    // pushes out the device information of address 2.
    EXPECT_EQ(lines[4], "2        9600   123                                  QV2716E-A02");
    EXPECT_EQ(lines[5], "5        9600   exception 04 (slave device failure)  -");
    EXPECT_EQ(lines[6], "2 devices found at addresses 2 to 5 at 9600 baud");
}

TEST(Scan, JsonHasOneObjectPerDeviceAndASummary) {
    SimProcess sim(
        {"--address", "2", "--sensor", "2:wind=321,info=QV2716E-J02", "--sensor", "3:baud=4800"});
    // The rates are given with 9600 first, so address 2 is reported before address 3 because of
    // its rate, and the summary must keep this order in bauds instead of sorting it.
    const CliResult r = Scan(sim, {"--from", "2", "--to", "3", "--baud", "9600,4800", "--json"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3U) << r.out;

    // The keys come back in the order they were printed because Json is ordered_json; the plain
    // json type would sort them and the order could not be tested.
    const auto keys = [](const Json& o) {
        std::vector<std::string> k;
        for (const auto& item : o.items()) {
            k.push_back(item.key());
        }
        return k;
    };
    const std::vector<std::string> deviceKeys{"command", "port",     "address",    "time",
                                              "ok",      "baud",     "wind_speed", "exception",
                                              "info",    "attempts", "faults"};
    // This check has to come before the lookups below. lines is not const here, and indexing a
    // missing key would add it with a null value, so the null expected for exception would pass
    // even if the program had left the key out.
    EXPECT_EQ(keys(lines[0]), deviceKeys);
    EXPECT_EQ(lines[0]["command"], "scan");
    EXPECT_EQ(lines[0]["port"], sim.devicePath());
    EXPECT_EQ(lines[0]["address"], 2);
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["baud"], 9600);
    EXPECT_EQ(lines[0]["wind_speed"], 321);
    EXPECT_EQ(lines[0]["exception"], nullptr);
    EXPECT_EQ(lines[0]["info"], "QV2716E-J02");
    EXPECT_EQ(lines[1]["address"], 3);
    EXPECT_EQ(lines[1]["baud"], 4800);

    const Json& end = lines[2];
    EXPECT_EQ(keys(end),
              (std::vector<std::string>{"command", "port", "address", "time", "ok", "summary"}));
    // The summary speaks for a whole range, so the address that device objects carry is null here.
    EXPECT_EQ(end["address"], nullptr);
    EXPECT_EQ(end["ok"], true);
    // Two addresses at two rates make four probes: address 2 is asked again at 4800 although it
    // was already found at 9600. The line breaks inside the raw string are only white space to the
    // parser.
    EXPECT_EQ(end["summary"], Json::parse(R"({"from":2,"to":3,"bauds":[9600,4800],"probes":4,
        "found":2,"devices":[{"address":2,"baud":9600},{"address":3,"baud":4800}],
        "garbled":[],"interrupted":false,"network":null})"));
}

// A closed terminal or ssh session (SIGHUP) ends a scan as Ctrl-C does.
class ScanInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(ScanInterrupted, EndsWithTheTableSoFar) {
    SimProcess sim({"--address", "2", "--wind", "12"});
    CliProcess cli({"--port", sim.devicePath(), "scan", "--timeout", kScanWait});
    // The signal must arrive in the middle of the scan. Once the line for address 2 is out, 245
    // addresses of the default range are still to be asked, each waiting in vain for a reply, so
    // the scan cannot finish first.
    ASSERT_TRUE(cli.waitForLines(1, 10s)) << cli.out();
    cli.signal(GetParam());
    const CliResult r = cli.finish(10s);
    // The program has to catch the signal and leave by exit. Were it simply killed, exited would
    // be false and the table would be missing.
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5U) << r.out;
    EXPECT_EQ(lines[0], "address 2 at 9600 baud: wind speed 12, device information QV2716E-V10");
    EXPECT_EQ(lines[3], "2        9600   12          QV2716E-V10");
    // How many probes were made before the signal differs from run to run, so only the text up to
    // that number is compared.
    EXPECT_TRUE(lines[4].starts_with("1 device found at addresses 1 to 247 at 9600 baud "
                                     "(interrupted after "))
        << lines[4];
}

INSTANTIATE_TEST_SUITE_P(Cli, ScanInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             // Without these names the cases would be listed by index. GoogleTest
                             // takes only letters, digits and underscores here.
                             return std::string(info.param == SIGINT    ? "Sigint"
                                                : info.param == SIGTERM ? "Sigterm"
                                                                        : "Sighup");
                         });

// A scan the line cut short looked at only part of the range: whatever it found, it is
// interrupted, and not a scan that succeeded.
TEST(Scan, ALineLostAfterADeviceIsInterruptedAndNotOk) {
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--address", "1"});
    // --json stands before the command here and after it in other tests; both places are accepted.
    CliProcess cli({"--port", sim->devicePath(), "--json", "scan", "--from", "1", "--to", "247",
                    "--timeout", kScanWait});
    // The device's line shows that address 1 has been dealt with. Stopping the simulator after
    // that leaves 246 addresses unasked, so the loss falls inside the scan and after a find.
    ASSERT_TRUE(cli.waitForLines(1, 10s)) << cli.out();
    sim->stop();
    const CliResult r = cli.finish(20s);
    ASSERT_TRUE(r.exited) << r.err;
    // The status is 1 although a device was found, unlike a scan ended by a signal, which exits
    // with 0 in ScanInterrupted.
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    // The device, the summary and then an error object: the summary is still written when the line
    // fails, and comes before the reason.
    ASSERT_EQ(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines[0]["address"], 1);
    const Json& end = lines[1];
    EXPECT_EQ(end["ok"], false) << end.dump();
    EXPECT_EQ(end["summary"]["interrupted"], true) << end.dump();
    EXPECT_EQ(end["summary"]["found"], 1);
    EXPECT_NE(lines[2]["error"].get<std::string>().find("went away"), std::string::npos);
}

TEST(Scan, ALineLostAtTheSecondRateIsNamedWithThatRate) {
    // No simulator runs here. The test holds the other end of the line itself, so it can leave
    // every poll unanswered and choose the moment at which the line goes.
    Pty device;
    CliProcess cli({"--port", device.slavePath(), "scan", "--from", "1", "--to", "2", "--baud",
                    "9600,4800", "--timeout", kScanWait});
    // Two polls at 9600 go unanswered; the third is the first at 4800.
    constexpr std::size_t kPollBytes = 8;
    // All 24 bytes must have come before the line is cut. After only 16 the scan would still be at
    // 9600, and the error would name that rate.
    ASSERT_EQ(device.read(3 * kPollBytes, 10s).size(), 3 * kPollBytes);
    device.releaseSlave();
    // The program is still waiting for the reply to its third poll when the line goes away.
    device.closeMaster();
    const CliResult r = cli.finish(10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    // The third poll was sent but never settled, so it does not count as a probe. The summary
    // names both rates asked for, and only the error tells which one was in use.
    EXPECT_EQ(r.out, "no device found at addresses 1 to 2 at 9600 and 4800 baud (the line failed "
                     "after 2 probes)\n");
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + device.slavePath() + " at 4800 baud: the device " +
                         device.slavePath() + " went away\n");
}

// Without --timeout the wait for each reply is cut to what a sensor needs at the rate (31 ms for
// the poll at 9600 baud): a sensor that answers later than that is missed, and found again with
// a longer --timeout.
TEST(Scan, TheDefaultWaitMissesALateSensorThatALongerTimeoutFinds) {
    // The latency lies between the two waits under test: far above the default 31 ms, well below
    // the 2000 given to the patient scan.
    SimProcess sim({"--address", "3", "--latency", "400"});
    // The patient scan first: the quick one leaves a late reply on its way when it ends.
    const CliResult patient = RunCli({"--port", sim.devicePath(), "--json", "scan", "--from", "2",
                                      "--to", "4", "--timeout", "2000"});
    ASSERT_TRUE(patient.exited) << patient.err;
    EXPECT_EQ(patient.status, 0) << patient.err;
    const std::vector<Json> found = JsonLines(patient.out);
    ASSERT_EQ(found.size(), 2U) << patient.out;
    EXPECT_EQ(found[0]["address"], 3);

    const CliResult quick =
        RunCli({"--port", sim.devicePath(), "--json", "scan", "--from", "2", "--to", "4"});
    ASSERT_TRUE(quick.exited) << quick.err;
    EXPECT_EQ(quick.status, 1) << quick.err;
    const std::vector<Json> none = JsonLines(quick.out);
    // The summary alone, with all three addresses probed: the late sensor is passed over in
    // silence and is not an error that stops the scan.
    ASSERT_EQ(none.size(), 1U) << quick.out;
    EXPECT_EQ(none[0]["summary"]["probes"], 3);
    EXPECT_EQ(none[0]["summary"]["found"], 0);
}

// Standard error on a terminal: the scan draws its progress there, and takes it away at the end.
TEST(Scan, DrawsProgressOnATerminal) {
    // CliProcess gives its child a pipe for standard error, on which no progress is drawn, so this
    // test sets up a terminal and starts the program by hand.
    SimProcess sim({"--address", "2"});
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> args{CliPath(), "--port", sim.devicePath(), "scan",   "--from", "1",
                                  "--to",      "3",      "--timeout",      kScanWait};
    // The pointers refer to the strings in args, which must not change from here until execv has
    // run.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // Standard output is thrown away, so the text read from the terminal is what the program
        // wrote to standard error.
        dup2(null, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy must be closed: as long as any process holds the slave side open, the read
    // below never reports the end, and the loop would last the full 30 seconds.
    close(slave);
    // Everything written to the terminal until the program ends and the terminal hangs up.
    std::string err;
    const auto bound = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            bound - std::chrono::steady_clock::now());
        pollfd p{master, POLLIN, 0};
        // The time left is tested before poll sees it, because a negative timeout would wait
        // without limit. A run that reaches the bound leaves the loop with what it has, and the
        // checks on err decide.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break; // EIO: the last holder of the terminal is gone
        }
        err.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    // After a normal end this does nothing, as the pid stays reserved until waitpid. For a program
    // still running at the bound it keeps waitpid from hanging.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The carriage return puts each drawing over the one before. The last state shows all three
    // addresses done and the sensor at 2 counted.
    EXPECT_NE(err.find("\rscan [########################] 3/3 at 9600 baud, 1 found, 0 s left"),
              std::string::npos)
        << err;
    // Before the first probe is done there is nothing to estimate the remaining time from, so a
    // question mark takes its place.
    EXPECT_NE(err.find("0/3 at 9600 baud, 0 found, ? left"), std::string::npos) << err;
    // The last bytes return to the start of the line and erase it to its end, so that no progress
    // text stays on the screen.
    EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
}

struct ScanUsageCase {
    std::string name;
    std::vector<std::string> args;
    // Only the part between "qv2716e-cli: error: " and the hint about --help; the test adds both.
    std::string message;
};

void PrintTo(const ScanUsageCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanUsage : public ::testing::TestWithParam<ScanUsageCase> {};

TEST_P(ScanUsage, IsRefusedWithExitStatusTwoAndNothingSent) {
    const ScanUsageCase& c = GetParam();
    Pty device;
    std::vector<std::string> args{"--port", device.slavePath()};
    // The cases bring their own command, because some of them try scan's options on read and info;
    // the Scan helper would always run scan.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + c.message + "\nTry 'qv2716e-cli --help'.\n");
    EXPECT_EQ(r.out, "");
    // The program has already ended, so anything it sent would be waiting on the line, and a short
    // wait is enough to show that nothing was.
    EXPECT_TRUE(device.read(1, 20ms).empty());
}

// The message quotes the value as typed, not as understood: 0.9 is rounded down to 0 and refused,
// but shown as '0.9'. For a list of rates it quotes the single rate at fault, '1200' out of
// "9600,1200", unless an entry is empty; then there is nothing to point at and the whole list is
// shown, as in '9600,'. Commands other than scan take exactly one rate, so their message offers
// neither all nor a list.
INSTANTIATE_TEST_SUITE_P(
    Cli, ScanUsage,
    ::testing::Values(
        ScanUsageCase{"FromZero",
                      {"scan", "--from", "0"},
                      "--from must be a bus address from 1 to 247 (got '0')"},
        ScanUsageCase{"ToBeyondTheSlaveAddresses",
                      {"scan", "--to", "248"},
                      "--to must be a bus address from 1 to 247 (got '248')"},
        ScanUsageCase{"ToBelowFrom",
                      {"scan", "--from", "9", "--to", "3"},
                      "--to (3) must not be below --from (9)"},
        ScanUsageCase{"FromWithAFractionRoundedDownToZero",
                      {"scan", "--from", "0.9"},
                      "--from must be a bus address from 1 to 247 (got '0.9')"},
        ScanUsageCase{"ToNotANumber",
                      {"scan", "--to", "7x"},
                      "--to must be a bus address from 1 to 247 (got '7x')"},
        // Each rate of the list is checked by itself; the message names the one refused.
        ScanUsageCase{"RateNotOfTheSensor",
                      {"scan", "--baud", "9600,1200"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got '1200')"},
        ScanUsageCase{"EmptyRateInTheList",
                      {"scan", "--baud", "9600,"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got '9600,')"},
        ScanUsageCase{"EmptyFirstRate",
                      {"scan", "--baud", ",9600"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got ',9600')"},
        ScanUsageCase{"EmptyRateBetweenTwo",
                      {"scan", "--baud=2400,,9600"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got '2400,,9600')"},
        ScanUsageCase{"EmptyBaud",
                      {"scan", "--baud", ""},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got '')"},
        // all is every rate already: a rate beside it is a slip, not a wish for another order.
        ScanUsageCase{"AllWithARate",
                      {"scan", "--baud", "all,2400"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got 'all,2400')"},
        // A --baud that a later one replaces is checked too.
        ScanUsageCase{"BadRateReplacedByALaterBaud",
                      {"scan", "--baud", "1200", "--baud", "9600"},
                      "--baud must be all, or 2400, 4800, 9600 or 19200 separated by commas "
                      "(got '1200')"},
        ScanUsageCase{"ListForAnotherCommand",
                      {"read", "--baud", "4800,9600"},
                      "--baud must be 2400, 4800, 9600 or 19200 (got '4800,9600')"},
        ScanUsageCase{"AllForAnotherCommand",
                      {"read", "--baud", "all"},
                      "--baud must be 2400, 4800, 9600 or 19200 (got 'all')"},
        ScanUsageCase{"EmptyRateForAnotherCommand",
                      {"info", "--baud", "9600,"},
                      "--baud must be 2400, 4800, 9600 or 19200 (got '9600,')"},
        ScanUsageCase{
            "AddressWithScan", {"scan", "--address", "3"}, "--address is not an option of scan"},
        ScanUsageCase{
            "RetriesWithScan", {"scan", "--retries", "3"}, "--retries is not an option of scan"},
        ScanUsageCase{"FromWithRead", {"read", "--from", "3"}, "--from is not an option of read"},
        ScanUsageCase{"ScanTakesNoOperands", {"scan", "7"}, "scan takes no operands"}));

} // namespace
} // namespace qv::test
