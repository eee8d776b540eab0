// The window program's command line: the port mapping, the language, --list-ports, and the
// errors that name what was wrong.

#include "command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace qv {
namespace {

// One command line and what parsing it must give. Which of the later fields count depends on the
// status: an Ok row is compared by mapping, language and list flag, an Error row by its message,
// and a Help or Version row by the status alone.
struct CommandLineCase {
    const char* name;
    // The arguments without the program's name: the row that passes nothing has an empty list.
    QStringList arguments;
    CommandLine::Status status;
    // The complete mapping, not a sample of it: a port number missing here must be unmapped after
    // parsing.
    std::map<int, QString> mapped;             // for Ok
    // A piece of the message, not all of it, such as "\"26\"" for a port number out of range, so
    // that the rest of the wording can change.
    const char* errorMentions;                 // for Error
    // This field and the next have defaults, so a row without --lang ends early and still checks
    // that the language comes out as Chinese.
    UiLanguage language = UiLanguage::Chinese; // for Ok
    bool listPorts = false;                    // for Ok
};

// GoogleTest finds this by the row's type, so it has to stay in the same namespace as the struct.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const CommandLineCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseCommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

// Parses the row's arguments once, then compares as far as the status allows: the status first,
// then either the error text or the parsed values.
TEST_P(ParseCommandLineTable, Row) {
    const CommandLineCase& row = GetParam();
    const CommandLine line = ParseCommandLine(row.arguments);
    // Fatal on purpose: after a wrong status the fields below would be compared against
    // expectations meant for another outcome. The parser's own message is printed to tell why a
    // row that should pass was refused.
    ASSERT_EQ(line.status, row.status) << line.error.toStdString();
    // The ShortHelp and Version rows also carry a --port before the option. What becomes of that
    // mapping is not compared, only that the request for help or the version decides the status.
    if (row.status == CommandLine::Status::Help || row.status == CommandLine::Status::Version) {
        return;
    }
    if (row.status == CommandLine::Status::Error) {
        EXPECT_TRUE(line.error.contains(QString::fromUtf8(row.errorMentions)))
            << line.error.toStdString();
        // The message has to stay on one line.
        EXPECT_FALSE(line.error.contains('\n'));
        return;
    }
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_EQ(line.language, row.language);
    EXPECT_EQ(line.listPorts, row.listPorts);
    // Goes through the whole port range instead of the row's entries, so that a device that landed
    // on a wrong number is caught too. For the Joined row, 25 must be mapped and every other
    // number must not be.
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        const auto it = row.mapped.find(n);
        EXPECT_EQ(line.ports.isMapped(n), it != row.mapped.end()) << "COM" << n;
        // The iterator may be the end of the map here, which must not be dereferenced; the device
        // of an unmapped port is not compared.
        if (it != row.mapped.end()) {
            EXPECT_EQ(line.ports.device(n), it->second) << "COM" << n;
        }
    }
}

using Status = CommandLine::Status;

// A --port value divides at its first equals sign, so "3=/tmp/a=b" gives port 3 and the path
// /tmp/a=b. Port 25 is accepted, while 0 and 26 are refused. "--port" as the last argument lacks a
// value, whereas "--port=" has one that is empty and fails for want of N=DEVICE. An option that
// needs a value takes the next argument whatever it looks like: in "--lang --port 1=/dev/x" the
// language is read as "--port" and refused by that name. Giving the same port or the language
// twice is an error; the later one does not win.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineTable,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, Status::Ok, {}, ""},
        CommandLineCase{
            "Separate", {"--port", "1=/dev/ttyUSB0"}, Status::Ok, {{1, "/dev/ttyUSB0"}}, ""},
        CommandLineCase{
            "Joined", {"--port=25=/dev/ttyACM0"}, Status::Ok, {{25, "/dev/ttyACM0"}}, ""},
        CommandLineCase{"Repeated",
                        {"--port", "1=/dev/ttyUSB0", "--port=2=/dev/ttyUSB1"},
                        Status::Ok,
                        {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}},
                        ""},
        CommandLineCase{
            "EqualsInPath", {"--port", "3=/tmp/a=b"}, Status::Ok, {{3, "/tmp/a=b"}}, ""},
        CommandLineCase{"RawTcpServer",
                        {"--port", "1=tcp://127.0.0.1:4001"},
                        Status::Ok,
                        {{1, "tcp://127.0.0.1:4001"}},
                        ""},
        CommandLineCase{"Rfc2217Server",
                        {"--port=2=rfc2217://serial-server.local:7000"},
                        Status::Ok,
                        {{2, "rfc2217://serial-server.local:7000"}},
                        ""},
        CommandLineCase{"Ipv6Server",
                        {"--port", "3=tcp://[::1]:4001"},
                        Status::Ok,
                        {{3, "tcp://[::1]:4001"}},
                        ""},
        // A server named wrongly is refused with the link's own reading of the name.
        CommandLineCase{"UnknownScheme",
                        {"--port", "1=udp://x:1"},
                        Status::Error,
                        {},
                        "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
                        "modbus-tcp://HOST[:PORT] "
                        "(got 'udp://x:1')"},
        CommandLineCase{"ServerWithoutPort",
                        {"--port", "1=tcp://h"},
                        Status::Error,
                        {},
                        "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                        "modbus-tcp://HOST[:PORT] "
                        "(got 'tcp://h')"},
        CommandLineCase{"ServerPortZero",
                        {"--port=1=rfc2217://h:0"},
                        Status::Error,
                        {},
                        "the port must be a whole number from 1 to 65535"},
        CommandLineCase{"ServerHostWithSpace",
                        {"--port", "1=tcp://a b:1"},
                        Status::Error,
                        {},
                        "the host must be a name or an address"},
        CommandLineCase{"Help", {"--help"}, Status::Help, {}, ""},
        CommandLineCase{"ShortHelp", {"--port", "1=/dev/x", "-h"}, Status::Help, {}, ""},
        CommandLineCase{"Version", {"--port", "1=/dev/x", "--version"}, Status::Version, {}, ""},
        CommandLineCase{"PortZero", {"--port", "0=/dev/ttyUSB0"}, Status::Error, {}, "\"0\""},
        CommandLineCase{"Port26", {"--port=26=/dev/ttyUSB0"}, Status::Error, {}, "\"26\""},
        CommandLineCase{"PortNotANumber", {"--port", "x=/dev/ttyUSB0"}, Status::Error, {}, "\"x\""},
        CommandLineCase{"NoEquals", {"--port", "/dev/ttyUSB0"}, Status::Error, {}, "N=DEVICE"},
        CommandLineCase{"EmptyPath", {"--port", "4="}, Status::Error, {}, "empty"},
        CommandLineCase{"MissingValue", {"--port"}, Status::Error, {}, "needs a value"},
        CommandLineCase{"EmptyJoinedValue", {"--port="}, Status::Error, {}, "N=DEVICE"},
        CommandLineCase{"SamePortTwice",
                        {"--port", "1=/dev/a", "--port", "1=/dev/b"},
                        Status::Error,
                        {},
                        "COM1"},
        CommandLineCase{"UnknownOption", {"--baud", "9600"}, Status::Error, {}, "--baud"},
        CommandLineCase{"StrayArgument", {"/dev/ttyUSB0"}, Status::Error, {}, "/dev/ttyUSB0"},
        CommandLineCase{"LangEnglish", {"--lang", "en"}, Status::Ok, {}, "", UiLanguage::English},
        CommandLineCase{"LangJoined", {"--lang=en"}, Status::Ok, {}, "", UiLanguage::English},
        CommandLineCase{"LangChinese", {"--lang", "zh"}, Status::Ok, {}, "", UiLanguage::Chinese},
        CommandLineCase{"LangWithPort",
                        {"--port", "1=/dev/ttyUSB0", "--lang", "en"},
                        Status::Ok,
                        {{1, "/dev/ttyUSB0"}},
                        "",
                        UiLanguage::English},
        // A bad value names the accepted ones.
        CommandLineCase{"LangUnknown", {"--lang", "fr"}, Status::Error, {}, "zh (Chinese"},
        CommandLineCase{
            "LangUnknownNamesEnglish", {"--lang=de"}, Status::Error, {}, "en (English)"},
        CommandLineCase{"LangUpperCase", {"--lang", "EN"}, Status::Error, {}, "\"EN\""},
        CommandLineCase{"LangEmptyJoined", {"--lang="}, Status::Error, {}, "\"\""},
        CommandLineCase{"LangMissingValue", {"--lang"}, Status::Error, {}, "zh (Chinese"},
        CommandLineCase{"LangTwice", {"--lang", "en", "--lang", "zh"}, Status::Error, {}, "twice"},
        CommandLineCase{
            "ListPorts", {"--list-ports"}, Status::Ok, {}, "", UiLanguage::Chinese, true},
        CommandLineCase{"ListPortsWithPort",
                        {"--port", "2=/dev/ttyUSB0", "--list-ports"},
                        Status::Ok,
                        {{2, "/dev/ttyUSB0"}},
                        "",
                        UiLanguage::Chinese,
                        true},
        CommandLineCase{"ListPortsTakesNoValue",
                        {"--list-ports=all"},
                        Status::Error,
                        {},
                        "\"--list-ports=all\""},
        CommandLineCase{"LangTakesNoPortValue",
                        {"--lang", "--port", "1=/dev/x"},
                        Status::Error,
                        {},
                        "\"--port\""}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// Looks for the pieces a user needs, each option and each form of device name, and leaves the
// wording around them free. An option added to the parser needs its own line here to be covered.
TEST(Usage, NamesTheProgramAndTheOptions) {
    const QString text = Usage("qv2716e-tool");
    // The name is the one handed in, and the space after it makes sure that nothing is joined to
    // it.
    EXPECT_TRUE(text.startsWith("Usage: qv2716e-tool ")) << text.toStdString();
    EXPECT_TRUE(text.contains("--port N=DEVICE"));
    EXPECT_TRUE(text.contains("--help"));
    EXPECT_TRUE(text.contains("--version"));
    EXPECT_TRUE(text.contains("--lang zh|en"));
    EXPECT_TRUE(text.contains("--list-ports"));
    EXPECT_TRUE(text.contains("/dev/serial/by-id"));
    EXPECT_TRUE(text.contains("/dev/ttyS0"));
    EXPECT_TRUE(text.contains("tcp://HOST:PORT"));
    EXPECT_TRUE(text.contains("rfc2217://HOST:PORT"));
}

} // namespace
} // namespace qv
