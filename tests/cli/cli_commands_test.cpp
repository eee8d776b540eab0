// Every command against the simulated sensor, and the exact frames on the wire against a test
// that plays the device.

#include "cli_process.h"
#include "crc16.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The first list is taken by value, so the fixed options built in a call can be extended without
// touching a case's stored arguments. The second list always lands after the first.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts --port in front of the case's own arguments. The order matters for a case that begins with
// "--": an option placed after that marker would no longer be taken as one. The call returns only
// with the finished run's result, so successive calls on one simulator are strictly sequential.
CliResult RunOn(const SimProcess& sim, const std::vector<std::string>& args) {
    return RunCli(Concat({"--port", sim.devicePath()}, args));
}

// One run of the command line against a simulator started for it. The cli list leaves out --port,
// which RunOn adds once the simulator's device path is known.
struct CommandCase {
    std::string name;
    std::vector<std::string> sim;
    std::vector<std::string> cli;
    std::string out;      // all of standard output
    // A case that gives no text here demands that standard error stay empty, so an unexpected
    // warning fails it.
    std::string err = {}; // all of standard error
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in its
// messages instead of a dump of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandOnSimulator : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandOnSimulator, PrintsItsResultAndSucceeds) {
    const CommandCase& c = GetParam();
    // Each case gets its own simulator, so a register changed by a write case cannot alter what a
    // later read case expects.
    SimProcess sim(c.sim);
    const CliResult r = RunOn(sim, c.cli);
    // The status and the output are worth comparing only if the process ended by itself, so this
    // check stops the test while the ones after it go on and show every difference.
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The expected texts also fix the arithmetic. A raw 63 with scale 0.1 must print 6.3, and 1234
// with 0.01 must print 12.34 while register 1 keeps its own scale. Values that are not whole show
// the rounding: 1.5 is written as 2 but 500.5 as 500, so a tie goes to the even neighbour, and -3
// is written as 0. The lambda turns each name into part of the test's name, so names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cli, CommandOnSimulator,
    ::testing::Values(
        CommandCase{"ReadWindSpeed", {"--wind", "123"}, {"read"}, "register 0 (wind speed): 123\n"},
        // A site whose sensors report tenths of m/s, or hundredths.
        CommandCase{"ReadWindSpeedInTenths",
                    {"--wind", "63"},
                    {"read", "--wind-scale", "0.1"},
                    "register 0 (wind speed): 6.3\n"},
        CommandCase{"ReadWindSpeedInHundredthsWithTheOtherRegistersAsTheyAre",
                    {"--wind", "1234"},
                    {"read", "--wind-scale", "0.01", "--count", "2"},
                    "register 0 (wind speed): 12.34\nregister 1 (scaling coefficient): 1.0000\n"},
        CommandCase{"ReadEveryRegisterAsTheWindowShowsIt",
                    {"--wind", "65535"},
                    {"read", "--count", "8"},
                    "register 0 (wind speed): 0\n"
                    "register 1 (scaling coefficient): 1.0000\n"
                    "register 2 (offset): 500\n"
                    "register 3: 0.00\n"
                    "register 4 (baud code): 9600\n"
                    "register 5: 3000\n"
                    "register 6: 0\n"
                    "register 7: 0\n"},
        CommandCase{"ReadFromStartTwo",
                    {},
                    {"read", "--start", "2", "--count", "3"},
                    "register 2 (offset): 500\nregister 3: 0.00\nregister 4 (baud code): 9600\n"},
        // The window's own start-offset rule would put register 1 into the wind-speed slot and
        // register 3 into the baud-code slot; every register keeps its own meaning here.
        CommandCase{"ReadFromStartOneNamesEachRegisterByItsNumber",
                    {},
                    {"read", "--start", "1", "--count", "3"},
                    "register 1 (scaling coefficient): 1.0000\nregister 2 (offset): 500\n"
                    "register 3: 0.00\n"},
        CommandCase{"ReadFromStartThreeNamesEachRegisterByItsNumber",
                    {},
                    {"read", "--start", "3", "--count", "3"},
                    "register 3: 0.00\nregister 4 (baud code): 9600\nregister 5: 3000\n"},
        CommandCase{"OptionsOfTheProgramAfterIt",
                    {},
                    {"read", "--start=2", "--retries", "1"},
                    "register 2 (offset): 500\n"},
        CommandCase{"DoubleDashEndsTheOptions",
                    {},
                    {"--", "write-param", "5", "-3"},
                    "parameter 5 (maximum range): wrote -3 (register value 0); read back holding "
                    "register 5: 0, confirmed\n",
                    "qv2716e-cli: warning: parameter 5 (maximum range): -3 writes register value "
                    "0\n"},
        CommandCase{"ReadAtAnotherAddress",
                    {"--address", "17", "--wind", "5"},
                    {"--address", "17", "read"},
                    "register 0 (wind speed): 5\n"},
        CommandCase{"Info", {}, {"info"}, "device information: QV2716E-V10\n"},
        CommandCase{"GetAddress", {"--address", "9"}, {"get-address"}, "address: 9\n"},
        CommandCase{"WriteOffsetNamesTheRegisterReadBack",
                    {},
                    {"write-param", "2", "750"},
                    "parameter 2 (offset): wrote 750; read back holding register 2: 750, "
                    "confirmed\n"},
        CommandCase{"WriteNegativeMaximumRangeAsZero",
                    {},
                    {"write-param", "5", "-3"},
                    "parameter 5 (maximum range): wrote -3 (register value 0); read back holding "
                    "register 5: 0, confirmed\n",
                    "qv2716e-cli: warning: parameter 5 (maximum range): -3 writes register value "
                    "0\n"},
        // Register 3 reads its value / 100, but its write takes the register value: what is
        // written and what it reads as are named, and a value typed as the reading is warned of.
        CommandCase{"WriteRegisterThreeNamesWhatItReadsAs",
                    {},
                    {"write-param", "3", "150"},
                    "parameter 3: wrote 150 (reads as 1.50); read back holding register 3: 150, "
                    "confirmed\n",
                    "qv2716e-cli: warning: parameter 3: 150 writes register value 150, which "
                    "reads as 1.50 (register 3 reads the register value / 100: give 15000 for "
                    "150.00)\n"},
        CommandCase{"WriteRegisterThreeRoundedWarnsWithTheValueToGive",
                    {},
                    {"write-param", "3", "1.5"},
                    "parameter 3: wrote 1.5 (register value 2, reads as 0.02); read back "
                    "holding register 3: 2, confirmed\n",
                    "qv2716e-cli: warning: parameter 3: 1.5 writes register value 2, which reads "
                    "as 0.02 (register 3 reads the register value / 100: give 150 for 1.50)\n"},
        CommandCase{"WriteOffsetRoundedIsWarnedOf",
                    {},
                    {"write-param", "2", "500.5"},
                    "parameter 2 (offset): wrote 500.5 (register value 500); read back holding "
                    "register 2: 500, confirmed\n",
                    "qv2716e-cli: warning: parameter 2 (offset): 500.5 writes register value "
                    "500\n"},
        CommandCase{"WriteIndexZeroIsConfirmedByItsEcho",
                    {},
                    {"write-param", "0", "5"},
                    "parameter 0: wrote 5, echoed; this register cannot be read back\n"}),
    [](const auto& info) { return info.param.name; });

// All the runs share one simulator, and their order carries the test: the address set by the first
// run is the state that the later ones observe.
TEST(CliSetAddress, ChangesTheAddressAndConfirmsIt) {
    SimProcess sim({"--wind", "40"});
    const CliResult set = RunOn(sim, {"set-address", "5"});
    ASSERT_TRUE(set.exited) << set.err;
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "address changed to 5: confirmed, the sensor answers at 5\n");

    // The new address has to be given here, since each run is a new process that knows nothing of
    // the change made by the one before.
    const CliResult read = RunOn(sim, {"read", "--address", "5"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "register 0 (wind speed): 40\n");
    // No --address is needed: get-address sends its request to 0xFA, as the wire case below shows,
    // and reports the station that replies.
    EXPECT_EQ(RunOn(sim, {"get-address"}).out, "address: 5\n");

    // Without --address the read goes to station 2, the default seen in the wire cases, where
    // nobody answers any more. The short wait without retries keeps this expected silence brief.
    const CliResult old = RunOn(sim, {"--timeout", "100", "--retries", "0", "read"});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.err.find("no reply"), std::string::npos) << old.err;
}

TEST(CliSetAddress, SaysPlainlyWhenTheSensorRefusesTheAddress) {
    // A sensor that answers every request with exception 04 keeps its address.
    SimProcess sim({"--exception"});
    const CliResult r = RunOn(sim, {"--json", "--timeout", "200", "set-address", "9"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("04 (slave device failure)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not confirmed"), std::string::npos) << r.err;
    // The result object is expected on standard output even though the command fails. The comma
    // after the 9 keeps a longer number such as 90 from matching.
    EXPECT_NE(r.out.find(R"("address":9,)"), std::string::npos) << r.out;
    // This is a plain text search, so it pins the order and spacing of the three fields as well as
    // their values.
    EXPECT_NE(r.out.find(R"("ok":false,"reply_ok":false,"confirmed":false)"), std::string::npos)
        << r.out;
}

// The addresses the sensor refuses are refused before anything is sent: the command line takes
// what the sensor takes, 1 to 247, and the sensor keeps its address.
TEST(CliSetAddress, AnAddressTheSensorWouldRefuseIsNotSent) {
    SimProcess sim;
    // 248 is the first value past the limit, 250 is the 0xFA that get-address sends to, and 255 is
    // the largest value one byte holds.
    for (const char* reserved : {"248", "250", "255"}) {
        const CliResult r = RunOn(sim, {"set-address", reserved});
        ASSERT_TRUE(r.exited) << reserved;
        // Status 2 marks arguments refused by the command line itself, as against 1 for an
        // exchange with the sensor that failed.
        EXPECT_EQ(r.status, 2) << reserved;
        EXPECT_NE(r.err.find("NEW must be a bus address from 1 to 247, as the sensor takes (got '" +
                             std::string(reserved) + "')"),
                  std::string::npos)
            << r.err;
    }
    // The highest allowed address must still go through, which pins the limit from its other side.
    ASSERT_EQ(RunOn(sim, {"set-address", "247"}).status, 0);
    EXPECT_EQ(RunOn(sim, {"get-address"}).out, "address: 247\n");
}

// The write and the read are separate processes, so the value can only have come back from the
// simulator. On the wire the write goes to register 0x0A02 and the poll reads register 2, so this
// also ties the two together.
TEST(CliWriteParam, TheValueWrittenIsWhatAPollReads) {
    SimProcess sim;
    ASSERT_EQ(RunOn(sim, {"write-param", "2", "750"}).status, 0);
    EXPECT_EQ(RunOn(sim, {"read", "--start", "2"}).out, "register 2 (offset): 750\n");
}

// The test plays the device: it checks each request byte for byte and answers it.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    // Works on the function's own copy and adds two bytes, so a six-byte read request becomes the
    // eight bytes sent on the wire.
    AppendCrc(frame);
    return frame;
}

// One exchange as the device sees it. The two sides differ: the request is listed complete with
// its CRC, while the reply is listed without one and gets it just before it is sent.
struct Turn {
    std::vector<std::uint8_t> request; // exactly what must arrive
    std::vector<std::uint8_t> reply;   // CRC appended
};

// The turns are played in the order listed, and a command that confirms its work needs a second
// one for the read-back. Standard error is not compared; it is only shown when a check fails.
struct WireCase {
    std::string name;
    std::vector<std::string> cli;
    std::vector<Turn> turns;
    int status;
    std::string out;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(CommandOnTheWire, SendsTheWindowsFramesAndJudgesTheReplies) {
    const WireCase& c = GetParam();
    // The terminal must exist before the command line starts, because its path is an argument.
    Pty device;
    // Started in the background, since the test has to answer while the command runs. Without
    // retries each request is sent once, so a repeat cannot be mistaken for the next turn's
    // request.
    CliProcess cli(Concat({"--port", device.slavePath(), "--retries", "0"}, c.cli));
    for (const Turn& turn : c.turns) {
        // Asks for just as many bytes as the turn expects, 8 for a read and 11 for the address
        // change. A mismatch is recorded but the reply still goes out, so the command can finish
        // and its output is checked too.
        EXPECT_EQ(device.read(turn.request.size(), 10s), turn.request);
        ASSERT_TRUE(device.write(WithCrc(turn.reply)));
    }
    // Waiting for the end is only possible after the last reply; earlier, the command would still
    // be waiting for the test.
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
}

// In SetAddress the request goes to station 0, the reply already comes from station 5, and a read
// at 5 confirms the change. The two offset cases differ in one byte of the read-back: 0x01F4 is
// the 500 written and gives status 0, while 0x01F5 is 501 and gives status 1, although both
// replies are well formed. In DeviceInformation the 0x0B counts the eleven characters after it.
INSTANTIATE_TEST_SUITE_P(
    Cli, CommandOnTheWire,
    ::testing::Values(
        // The window's poll without its trailing zero byte: only the MODBUS frame goes out.
        WireCase{
            "Read",
            {"read"},
            {{{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39}, {0x02, 0x03, 0x02, 0x00, 0x7B}}},
            0,
            "register 0 (wind speed): 123\n"},
        WireCase{"SetAddress",
                 {"set-address", "5"},
                 {{{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x7A, 0x02},
                   {0x05, 0x10, 0x10, 0x05, 0x00, 0x01}},
                  {WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01}), {0x05, 0x03, 0x02, 0x00, 0x10}}},
                 0,
                 "address changed to 5: confirmed, the sensor answers at 5\n"},
        WireCase{"WriteOffsetConfirmed",
                 {"--address", "1", "write-param", "2", "500"},
                 {{{0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4, 0x2B, 0xC5},
                   {0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4}},
                  {WithCrc({0x01, 0x03, 0x00, 0x02, 0x00, 0x01}), {0x01, 0x03, 0x02, 0x01, 0xF4}}},
                 0,
                 "parameter 2 (offset): wrote 500; read back holding register 2: 500, "
                 "confirmed\n"},
        WireCase{"WriteOffsetReadBackDiffers",
                 {"--address", "1", "write-param", "2", "500"},
                 {{{0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4, 0x2B, 0xC5},
                   {0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4}},
                  {WithCrc({0x01, 0x03, 0x00, 0x02, 0x00, 0x01}), {0x01, 0x03, 0x02, 0x01, 0xF5}}},
                 1,
                 "parameter 2 (offset): wrote 500; read back holding register 2: 501, NOT "
                 "confirmed\n"},
        WireCase{"DeviceInformation",
                 {"info"},
                 {{{0x02, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x3D},
                   {0x02, 0x26, 0x0B, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'}}},
                 0,
                 "device information: ABCDEFGHIJK\n"},
        WireCase{
            "AddressReadShowsTheReplyingStation",
            {"get-address"},
            {{{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81}, {0x07, 0x03, 0x02, 0x00, 0x07}}},
            0,
            "address: 7\n"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qv::test
