// --json: every line of every command is one object that begins with the same fields, and every
// number in it is a JSON number.

#include "cli_process.h"
#include "test_pty.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using Json = nlohmann::ordered_json;

// Checks the shape only: milliseconds and a numeric offset are required, so
// "2024-01-31T12:00:00.123+02:00" matches and a trailing "Z" does not, but a month of 99 would.
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// A line that is not valid JSON makes parse throw, which fails the calling test. Json is the
// ordered kind, so the keys stay in the order in which they were printed.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    for (const std::string& line : Lines(out)) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// Takes the arguments by value so that it can put its own in front: {"read"} becomes --port, the
// path, --json, read.
CliResult RunOn(const SimProcess& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.devicePath(), "--json"});
    return RunCli(args);
}

// One run of the command line against its own simulator: sim and cli are the options of each side,
// and status, command and address are what the run must give.
struct BaseCase {
    std::string name;
    std::vector<std::string> sim;
    std::vector<std::string> cli;
    int status;
    std::string command;
    Json address; // a number, or null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BaseCase.
void PrintTo(const BaseCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonLine : public ::testing::TestWithParam<BaseCase> {};

TEST_P(JsonLine, BeginsWithTheBaseFields) {
    const BaseCase& c = GetParam();
    SimProcess sim(c.sim);
    const CliResult r = RunOn(sim, c.cli);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    Json line = lines.front(); // a copy: a missing key reads as null
    // The keys are gathered before any lookup with [], because such a lookup adds a missing key to
    // the object.
    std::vector<std::string> keys;
    for (const auto& item : line.items()) {
        keys.push_back(item.key());
    }
    // Must stop the test here: begin() + 5 below would run past the end of a shorter list.
    ASSERT_GE(keys.size(), 5U) << r.out;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"command", "port", "address", "time", "ok"}))
        << r.out;
    EXPECT_EQ(line["command"], c.command);
    EXPECT_EQ(line["port"], sim.devicePath());
    EXPECT_EQ(line["address"], c.address) << r.out;
    ASSERT_TRUE(line["time"].is_string());
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), kTime)) << r.out;
    EXPECT_EQ(line["ok"], c.status == 0);
    if (c.status != 0) {
        // The error names the line: the port and the baud rate.
        ASSERT_TRUE(line["error"].is_string()) << r.out;
        // rfind from position 0 can match only at the start, so 0 means that the text begins with
        // this prefix. What follows it may differ from fault to fault.
        EXPECT_EQ(line["error"].get<std::string>().rfind(sim.devicePath() + " at 9600 baud: ", 0),
                  0U)
            << r.out;
    }
}

// A tenth of a second and no second try, so that the cases whose replies are dropped end quickly.
const std::vector<std::string> kDeadLine{"--timeout", "100", "--retries", "0"};

// The options go before the command word: {"read"} becomes --timeout 100 --retries 0 read, and
// RunOn then puts the port in front of that.
std::vector<std::string> OnDeadLine(std::vector<std::string> args) {
    args.insert(args.begin(), kDeadLine.begin(), kDeadLine.end());
    return args;
}

// The last value of each case is the expected address, not a parameter index: WriteParam expects 2
// with no --address given on either side. SetAddressRefused still expects 9, the address asked
// for, although the command fails.
INSTANTIATE_TEST_SUITE_P(
    Cli, JsonLine,
    ::testing::Values(
        BaseCase{"Read", {}, {"read", "--count", "5"}, 0, "read", 2},
        BaseCase{"ReadThatFails", {"--drop=1"}, OnDeadLine({"read"}), 1, "read", 2},
        BaseCase{"Info", {"--address", "7"}, {"--address", "7", "info"}, 0, "info", 7},
        BaseCase{"InfoThatFails", {"--drop=1"}, OnDeadLine({"info"}), 1, "info", 2},
        // get-address is there to find the address: it is the one found, or null.
        BaseCase{"GetAddress", {"--address", "9"}, {"get-address"}, 0, "get-address", 9},
        BaseCase{"GetAddressThatFails",
                 {"--drop=1"},
                 OnDeadLine({"get-address"}),
                 1,
                 "get-address",
                 nullptr},
        BaseCase{"SetAddress", {}, {"set-address", "5"}, 0, "set-address", 5},
        BaseCase{"SetAddressRefused",
                 {"--exception"},
                 {"--timeout", "200", "set-address", "9"},
                 1,
                 "set-address",
                 9},
        BaseCase{"WriteParam", {}, {"write-param", "2", "750"}, 0, "write-param", 2},
        BaseCase{"WriteParamRefusedByTheSensor",
                 {"--exception"},
                 {"write-param", "2", "750"},
                 1,
                 "write-param",
                 2}),
    [](const auto& info) { return info.param.name; });

TEST(JsonNumbers, RegistersCarryTheirScaledValueBesideTheText) {
    SimProcess sim({"--wind", "123"});
    // A separate run of the command line, so the value must last in the simulator until the read
    // below: 0.75 is held as raw 7500.
    ASSERT_EQ(RunOn(sim, {"write-param", "1", "0.75"}).status, 0);
    const CliResult r = RunOn(sim, {"read", "--start", "1", "--count", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["start"], 1);
    EXPECT_EQ(lines[0]["count"], 5);
    // Objects of ordered_json compare equal only with their keys in the same order, so this text
    // also fixes the order of the fields.
    EXPECT_EQ(lines[0]["registers"], Json::parse(R"([
        {"register": 1, "raw": 7500, "name": "scaling coefficient", "value": 0.75,
         "text": "0.7500"},
        {"register": 2, "raw": 500, "name": "offset", "value": 500, "text": "500"},
        {"register": 3, "raw": 0, "name": null, "value": 0, "text": "0.00"},
        {"register": 4, "raw": 9600, "name": "baud code", "value": 9600, "text": "9600"},
        {"register": 5, "raw": 3000, "name": null, "value": 3000, "text": "3000"}
    ])"))
        << r.out;
    // Equality does not tell 1 from 1.0, so the type is checked by itself.
    EXPECT_TRUE(lines[0]["registers"][0]["value"].is_number_float());
    EXPECT_EQ(lines[0]["attempts"], 1);
    // A missing key would read as null, which is not equal to an empty array, so the field must be
    // there even when nothing went wrong.
    EXPECT_EQ(lines[0]["faults"], Json::array());
}

TEST(JsonNumbers, WriteParamGivesTheValueAsANumberAndAsTyped) {
    SimProcess sim;
    const CliResult r = RunOn(sim, {"write-param", "1", "0.75"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1U);
    // With the base fields erased, the rest is compared whole, so a field added to the output
    // fails this test too. The text stays "0.75" as typed, where a read prints "0.7500".
    Json tail = lines[0];
    for (const char* base : {"command", "port", "address", "time", "ok"}) {
        tail.erase(base);
    }
    EXPECT_EQ(tail, Json::parse(R"({"index": 1, "value": 0.75, "text": "0.75", "written": 7500,
                                    "reads_as": 0.75, "register": 1, "read_back": 7500,
                                    "confirmed": true})"))
        << r.out;
}

// What is typed and what is read back differ in scale here: 1.5 goes out as the whole number 2,
// which reads as 0.02. The write still counts as confirmed.
TEST(JsonNumbers, WriteParamGivesWhatRegisterThreeReadsAs) {
    SimProcess sim;
    const CliResult r = RunOn(sim, {"write-param", "3", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1U);
    // The lines are const, so at() is needed: it throws on a missing key, where [] on a const
    // object has no defined result.
    EXPECT_EQ(lines[0].at("value"), 1.5);
    EXPECT_EQ(lines[0].at("written"), 2);
    EXPECT_EQ(lines[0].at("reads_as"), 0.02);
    EXPECT_EQ(lines[0].at("confirmed"), true);
}

TEST(JsonText, IsEscaped) {
    SimProcess sim({"--info", R"(Q"\2716E-V1)"});
    const CliResult r = RunOn(sim, {"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Looks at the raw output, since parsing would undo the escapes: the quote must be printed as
    // \" and the backslash as \\. The line after it checks that parsing gives back the original
    // text.
    EXPECT_NE(r.out.find(R"("info":"Q\"\\2716E-V1",)"), std::string::npos) << r.out;
    EXPECT_EQ(JsonLines(r.out).at(0)["info"], R"(Q"\2716E-V1)");
}

TEST(JsonFailure, NamesTheFaultAndTheExceptionCodeAsANumber) {
    SimProcess sim({"--exception"});
    const CliResult r = RunOn(sim, {"read"});
    ASSERT_EQ(r.status, 1) << r.err;
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["fault"], "exception");
    EXPECT_EQ(lines[0]["exception"], 4);
    // No retry option is given, yet one attempt is expected: an exception reply ends the read
    // without another try, and faults holds that single entry.
    EXPECT_EQ(lines[0]["attempts"], 1);
    EXPECT_EQ(lines[0]["faults"], Json::parse(R"(["exception"])"));
}

} // namespace
} // namespace qv::test
