// What the command line refuses before anything is sent, the port errors, and the manual page.

#include "cli_process.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Holds the device locked as another program would: if the command line opened the port, it
// would fail with exit status 3, not 2.
class LockedDevice {
public:
    explicit LockedDevice(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockedDevice() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LockedDevice(const LockedDevice&) = delete;
    LockedDevice& operator=(const LockedDevice&) = delete;

    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, IsRefusedWithExitStatusTwoAndNothingSent) {
    const UsageCase& c = GetParam();
    Pty device;
    LockedDevice lock(device.slavePath());
    ASSERT_TRUE(lock.locked());
    std::vector<std::string> args{"--port", device.slavePath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + c.message + "\nTry 'qv2716e-cli --help'.\n");
    EXPECT_EQ(r.out, "");
    // The program has ended, so anything it sent would be waiting here already.
    EXPECT_TRUE(device.read(1, 20ms).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"frob"}, "unknown command 'frob'"},
        UsageCase{"UnknownOption", {"read", "--frob"}, "unknown option '--frob'"},
        // Said by CLI11, which takes the line apart.
        UsageCase{"OptionWithoutValue", {"read", "--count"}, "--count: 1 required N missing"},
        UsageCase{"UnknownOptionWithoutCommand", {"--frob"}, "unknown option '--frob'"},
        UsageCase{"CommandOptionBeforeTheCommand",
                  {"--count", "5", "read"},
                  "--count is an option of read: give it after the command"},
        UsageCase{"SecondCommand", {"read", "info"}, "read takes no operands"},
        UsageCase{"OptionOfAnotherCommand",
                  {"read", "--interval", "100"},
                  "--interval is not an option of read"},
        UsageCase{"Baud1200",
                  {"--baud", "1200", "read"},
                  "--baud must be 2400, 4800, 9600 or 19200 (got '1200')"},
        UsageCase{
            "Count9", {"read", "--count", "9"}, "--count must be a number from 1 to 8 (got '9')"},
        UsageCase{"CountBelowOne",
                  {"read", "--count=0.5"},
                  "--count must be a number from 1 to 8 (got '0.5')"},
        UsageCase{
            "CountNotANumber", {"read", "--count", "abc"}, "--count must be a number (got 'abc')"},
        UsageCase{"StartBeyondAByte",
                  {"read", "--start", "256"},
                  "--start must be a number from 0 to 255 (got '256')"},
        UsageCase{"Address256",
                  {"--address", "256", "read"},
                  "--address must be a number from 0 to 255 (got '256')"},
        // The device information rounds its address to nearest, so 255.5 becomes 256.
        UsageCase{"InfoAddressRoundedUpBeyondAByte",
                  {"--address", "255.5", "info"},
                  "--address must be a number from 0 to 255 (got '255.5')"},
        UsageCase{"TimeoutNotANumber",
                  {"--timeout", "x", "read"},
                  "--timeout must be a number of milliseconds from 1 to 60000 (got 'x')"},
        UsageCase{"RetriesNegative",
                  {"--retries", "-1", "read"},
                  "--retries must be a number from 0 to 100 (got '-1')"},
        UsageCase{"IntervalBelow50",
                  {"watch", "--interval", "49.9"},
                  "--interval must be a number of milliseconds from 50 to 60000 (got '49.9')"},
        UsageCase{"CsvWithJson",
                  {"--json", "watch", "--csv"},
                  "--csv and --json cannot be used together"},
        UsageCase{
            "FlagWithAValue", {"read", "--json=1"}, "json was given a disallowed flag override"},
        UsageCase{"EmptyJoinedValue", {"read", "--count="}, "--count: 1 required N missing"},
        UsageCase{"NegativeOperandThatLooksLikeAnOption",
                  {"write-param", "5", "-.5"},
                  "unknown option '-.5' (write a negative number as -0.5, or after --)"},
        // COM0 and COM26 are no ports of the window's list, not file names.
        UsageCase{"Com0",
                  {"--port", "COM0", "read"},
                  "--port must be COM1 to COM25 or a device path (got 'COM0')"},
        UsageCase{"Com26InLowerCase",
                  {"read", "--port=com26"},
                  "--port must be COM1 to COM25 or a device path (got 'com26')"},
        UsageCase{"SetAddressWithoutNew", {"set-address"}, "set-address wants NEW"},
        UsageCase{"WriteParamWithoutValue", {"write-param", "5"}, "write-param wants INDEX VALUE"},
        UsageCase{"WriteParamWithThreeOperands",
                  {"write-param", "5", "1", "2"},
                  "write-param wants INDEX VALUE"},
        UsageCase{"BackupWithoutOut", {"backup"}, "backup needs --out FILE"},
        UsageCase{"BackupWithEmptyOut", {"backup", "--out", ""}, "backup needs --out FILE"},
        UsageCase{"RestoreWithoutFile", {"restore", "--with-baud"}, "restore wants FILE"},
        // Address 0 is the broadcast address: no sensor answers there, so the change could
        // never be confirmed.
        UsageCase{"SetAddressZero",
                  {"set-address", "0"},
                  "NEW must not be 0 or round down to it: 0 is the broadcast address, at which no "
                  "sensor answers (got '0')"},
        UsageCase{"SetAddressRoundedDownToZero",
                  {"set-address", "0.9"},
                  "NEW must not be 0 or round down to it: 0 is the broadcast address, at which no "
                  "sensor answers (got '0.9')"},
        UsageCase{"NewAddressNotANumber", {"set-address", "x"}, "NEW must be a number (got 'x')"},
        UsageCase{"NewAddressBeyondAByte",
                  {"set-address", "256"},
                  "NEW must be a number from 0 to 255 (got '256')"},
        UsageCase{"IndexSix",
                  {"write-param", "6", "1"},
                  "INDEX must be a whole number from 0 to 5 (got '6')"},
        UsageCase{"IndexWithAFraction",
                  {"write-param", "1.5", "1"},
                  "INDEX must be a whole number from 0 to 5 (got '1.5')"},
        // Of an option given twice the last value counts, and is the one checked.
        UsageCase{"TimeoutGivenTwiceTheLastChecked",
                  {"--timeout", "5", "read", "--timeout=0"},
                  "--timeout must be a number of milliseconds from 1 to 60000 (got '0')"},
        UsageCase{"RetriesBeyondTheRange",
                  {"--retries", "100.5e1", "read"},
                  "--retries must be a number from 0 to 100 (got '100.5e1')"},
        UsageCase{"ValueWithLetters",
                  {"write-param", "1", "abc"},
                  "VALUE must be a number (digits, no letters) (got 'abc')"},
        UsageCase{"ScalingBelowRange",
                  {"write-param", "1", "0.19"},
                  "VALUE must be from 0.2 to 6 for the scaling coefficient (index 1) (got '0.19')"},
        UsageCase{"OffsetAboveRange",
                  {"write-param", "2", "1000.5"},
                  "VALUE must be from 1 to 1000 for the offset (index 2) (got '1000.5')"},
        UsageCase{"RegisterValueBeyond16Bits",
                  {"write-param", "5", "65536"},
                  "VALUE must come to a register value from 0 to 65535 (got '65536')"},
        UsageCase{"WindScaleZero",
                  {"read", "--wind-scale", "0"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got '0')"},
        UsageCase{"WindScaleNegative",
                  {"watch", "--wind-scale=-0.1"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got '-0.1')"},
        UsageCase{"WindScaleNotANumber",
                  {"read", "--wind-scale", "tenths"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got 'tenths')"},
        UsageCase{"WindScaleHuge",
                  {"read", "--wind-scale", "1e9"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got '1e9')"},
        // Not numbers in the window's sense, though C's strtod reads them.
        UsageCase{"WindScaleNotANumberByName",
                  {"read", "--wind-scale", "nan"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got 'nan')"},
        UsageCase{"WindScaleInHexadecimal",
                  {"read", "--wind-scale", "0x1p-3"},
                  "--wind-scale must be a factor from 0.000001 to 1000, such as 0.1 for a sensor "
                  "that reports tenths of m/s (got '0x1p-3')"},
        UsageCase{"WindScaleOfAnotherCommand",
                  {"info", "--wind-scale", "0.1"},
                  "--wind-scale is not an option of info"},
        UsageCase{"WithBaudOfAnotherCommand",
                  {"backup", "--out", "x.json", "--with-baud"},
                  "--with-baud is not an option of backup"},
        UsageCase{"CleanStopOfAnotherCommand",
                  {"read", "--clean-stop"},
                  "--clean-stop is not an option of read"}),
    [](const auto& info) { return info.param.name; });

struct AcceptedCase {
    std::string name;
    std::vector<std::string> args;
    std::string rate; // the rate the port error names
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedLine : public ::testing::TestWithParam<AcceptedCase> {};

// Lines that get as far as opening the port: their values passed, and the error names the rate
// that counts.
TEST_P(AcceptedLine, GetsAsFarAsThePort) {
    const AcceptedCase& c = GetParam();
    std::vector<std::string> args{"--port", "/dev/qv2716e-no-such-port"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "qv2716e-cli: error: /dev/qv2716e-no-such-port at " + c.rate +
                         " baud: cannot open /dev/qv2716e-no-such-port: No such file or "
                         "directory\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, AcceptedLine,
    ::testing::Values(
        AcceptedCase{
            "BaudGivenTwiceTakesTheLast", {"--baud", "2400", "read", "--baud=19200"}, "19200"},
        AcceptedCase{
            "BadValueReplacedByALaterOne",
            {"--timeout", "x", "--timeout", "50", "--retries=-1", "--retries", "0", "read"},
            "9600"},
        AcceptedCase{"NumbersInTheWindowsForm",
                     {"--timeout", "1e3", "--retries", " 2.9", "read", "--wind-scale", "5e-1 "},
                     "9600"},
        AcceptedCase{"IndexWithAPointAndNoFraction", {"write-param", "5.0", "7"}, "9600"},
        AcceptedCase{"AddressGivenTwiceTakesTheLast",
                     {"--address", "2,3", "--baud", "4800", "watch", "--address", "7"},
                     "4800"}),
    [](const auto& info) { return info.param.name; });

TEST(CliPort, ThatDoesNotExistGivesExitStatusThree) {
    const CliResult r = RunCli({"--port", "/dev/qv2716e-no-such-port", "--json", "read"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    const std::string message = "/dev/qv2716e-no-such-port at 9600 baud: cannot open "
                                "/dev/qv2716e-no-such-port: No such file or directory";
    EXPECT_EQ(r.err, "qv2716e-cli: error: " + message + "\n");
    const std::regex line(R"(\{"command":"read","port":"/dev/qv2716e-no-such-port","address":2,)"
                          R"("time":"[^"]+","ok":false,"error":")" +
                          message + "\"\\}\n");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

// A COM name in any case is the window's port: the error names it, its device and the rate. A
// host with a real /dev/ttyS24 would get a poll on it: the test runs only where there is none.
TEST(CliPort, ComNameInAnyCaseIsNamedWithItsDeviceAndTheBaudRate) {
    if (::access("/dev/ttyS24", F_OK) == 0) {
        GTEST_SKIP() << "/dev/ttyS24 exists here, and the test must not write to a real port";
    }
    const CliResult r =
        RunCli({"--port", "com25", "--baud", "19200", "--timeout", "50", "--retries", "0", "read"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "qv2716e-cli: error: COM25 (/dev/ttyS24) at 19200 baud: cannot open "
                     "/dev/ttyS24: No such file or directory\n");
}

TEST(CliPort, HeldByAnotherProgramGivesExitStatusThree) {
    Pty device;
    LockedDevice lock(device.slavePath());
    ASSERT_TRUE(lock.locked());
    const CliResult r = RunCli({"--port", device.slavePath(), "read"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("is in use by another program"), std::string::npos) << r.err;
    EXPECT_TRUE(device.read(1, 20ms).empty());
}

TEST(CliPort, ThatIsNoSerialDeviceGivesExitStatusThree) {
    const CliResult r = RunCli({"--port", "/dev/null", "info"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("/dev/null is not a serial device"), std::string::npos) << r.err;
}

TEST(CliHelp, IsAManualPage) {
    const CliResult r = RunCli({"--help"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::size_t at = 0;
    for (const char* section : {"NAME\n", "SYNOPSIS\n", "DESCRIPTION\n", "COMMANDS\n", "OPTIONS\n",
                                "JSON OUTPUT\n", "EXIT STATUS\n", "EXAMPLES\n"}) {
        const std::size_t found = r.out.find(section, at);
        EXPECT_NE(found, std::string::npos) << section;
        at = found == std::string::npos ? at : found;
    }
    for (const char* status : {"    0   success", "    1   no reply", "    2   usage",
                               "    3   the port could not be opened"}) {
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
    }
    EXPECT_NE(r.out.find("--version"), std::string::npos);
}

// The long options a help names, in order: "--count", "--mqtt-queue".
std::vector<std::string> LongOptions(const std::string& help) {
    static const std::regex option(R"(--[a-z][a-z-]*)");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        names.push_back(it->str());
    }
    return names;
}

struct CommandHelpCase {
    std::string command;
    std::vector<std::string> own; // what its help must name: its options and operands
    std::string foreign;          // an option of another command, which it must not name
};

void PrintTo(const CommandHelpCase& c, std::ostream* os) {
    *os << c.command;
}

class CommandHelp : public ::testing::TestWithParam<CommandHelpCase> {};

// COMMAND --help is that command's own help, whatever else is on the line, and every option it
// names is in the manual (the man page's text).
TEST_P(CommandHelp, NamesItsOwnOptionsAndNoOthers) {
    const CommandHelpCase& c = GetParam();
    const CliResult r =
        RunCli({"--port", "/nonexistent/tty", "--timeout=x", c.command, "--help", "--count=x"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: qv2716e-cli " + c.command), std::string::npos) << r.out;
    for (const std::string& name : c.own) {
        EXPECT_NE(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
    }
    EXPECT_EQ(r.out.find(c.foreign), std::string::npos) << c.foreign << " in\n" << r.out;
    EXPECT_EQ(r.out.find("JSON OUTPUT"), std::string::npos) << "the whole manual";

    const CliResult manual = RunCli({"--help"});
    for (const std::string& name : LongOptions(r.out)) {
        EXPECT_NE(manual.out.find(name), std::string::npos)
            << c.command << " --help names " << name << ", the manual does not";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandHelp,
    ::testing::Values(
        CommandHelpCase{"read", {"--start R", "--count N", "--wind-scale K"}, "--interval"},
        CommandHelpCase{"watch",
                        {"--start R", "--interval MS", "--csv", "--clean-stop", "--mqtt URL",
                         "--mqtt-queue N", "--ha-discovery"},
                        "--from"},
        CommandHelpCase{"info", {"-h,--help"}, "--start"},
        CommandHelpCase{"get-address", {"-h,--help"}, "--out"},
        CommandHelpCase{"set-address", {"NEW"}, "--count"},
        CommandHelpCase{"write-param", {"INDEX", "VALUE"}, "--with-baud"},
        CommandHelpCase{"scan", {"--from N", "--to N"}, "--start"},
        CommandHelpCase{"backup", {"--out FILE"}, "--with-baud"},
        CommandHelpCase{"restore", {"--with-baud", "FILE"}, "--out"}),
    [](const auto& info) {
        std::string name = info.param.command;
        std::erase(name, '-');
        return name;
    });

// The text with every run of blanks and line ends as one blank: the manual and a command's help
// break the same words into lines of their own widths.
std::string OneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// The texts of a command's help, each whole: the command's description (above "Usage:"), each
// option's and operand's (CLI11 writes them from the description column on, 30 columns in),
// and the paragraphs below the options. The last paragraph, the same under every command,
// points to the program's options and the manual.
std::vector<std::string> HelpTexts(const std::string& help) {
    constexpr std::size_t kColumn = 30;
    std::vector<std::string> texts{""};
    std::istringstream lines(help);
    std::string line;
    enum class Part { Description, Usage, Entries, Footer } part = Part::Description;
    while (std::getline(lines, line)) {
        if (line.starts_with("Usage: ")) {
            part = Part::Usage;
        } else if (line == "Options:" || line == "Positionals:") {
            part = Part::Entries;
        } else if (part == Part::Description || part == Part::Footer) {
            if (line.empty()) {
                texts.emplace_back();
            } else {
                texts.back() += " " + line;
            }
        } else if (part == Part::Entries && line.starts_with(std::string(kColumn, ' '))) {
            texts.back() += " " + line;
        } else if (part == Part::Entries && line.starts_with("  ")) {
            // An entry: its name, and its description from the column on, or on the next line
            // where the name is wider.
            const bool beside = line.size() > kColumn && line.substr(kColumn - 2, 2) == "  ";
            texts.push_back(beside ? line.substr(kColumn) : "");
        } else if (part == Part::Entries && line.empty()) {
            continue;
        } else {
            part = Part::Footer;
            texts.push_back(line);
        }
    }
    std::vector<std::string> whole;
    for (const std::string& text : texts) {
        if (!OneLine(text).empty()) {
            whole.push_back(OneLine(text));
        }
    }
    return whole;
}

// Every text a command's help shows (its description, each option's and operand's, and the
// paragraphs after them) is in the manual, word for word: both are written from the same words
// of the command, so that a change to one reaches the other, and the man page made of the
// manual.
TEST(CliHelp, EveryCommandsWordsAreTheManuals) {
    const CliResult manual = RunCli({"--help"});
    ASSERT_TRUE(manual.exited);
    const std::string manualText = OneLine(manual.out);
    std::string pointer;
    for (const char* command : {"read", "watch", "info", "get-address", "set-address",
                                "write-param", "scan", "backup", "restore"}) {
        const CliResult help = RunCli({command, "--help"});
        ASSERT_TRUE(help.exited);
        ASSERT_EQ(help.status, 0) << help.err;
        std::vector<std::string> texts = HelpTexts(help.out);
        ASSERT_GE(texts.size(), 3U) << command << " --help:\n" << help.out;
        // The pointer to the program's options and the manual, under every command.
        EXPECT_TRUE(pointer.empty() || texts.back() == pointer) << texts.back();
        pointer = texts.back();
        texts.pop_back();
        for (const std::string& text : texts) {
            EXPECT_NE(manualText.find(text), std::string::npos)
                << command << " --help says, the manual does not:\n"
                << text;
        }
    }
    EXPECT_NE(pointer.find("qv2716e-cli --help is the manual"), std::string::npos) << pointer;
}

// --help before a command, or after a word that is none, is the manual.
TEST(CliHelp, WithoutACommandIsTheManual) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"frob", "--help"}}) {
        const CliResult r = RunCli(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("NAME\n")) << r.out;
    }
}

TEST(CliVersion, IsTheProjectsVersionWhateverElseIsOnTheLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"read", "--count", "99", "--version"}}) {
        const CliResult r = RunCli(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "qv2716e-cli " QV_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
} // namespace qv::test
