/*
 * Checks how the serial link takes its settings string and its port number, and what the terminal
 * driver holds once the port is open. Accepted strings are set before the open, and the line is
 * then read back through a second descriptor while the link still has the device open. Refused
 * values are tried after a known good one, which must stay in force. The cases are table rows that
 * run through parameterised tests, each on a pseudo-terminal or a port map of its own.
 */
#include "serial_link.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <ostream>

namespace qv::test {
namespace {

PortMap Com1On(const std::string& device) {
    PortMap ports;
    ports.map(1, QString::fromStdString(device));
    return ports;
}

// The line settings the driver holds for a device, read through a descriptor of the test's own.
std::optional<termios> LineOf(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    termios tio{};
    // The result is kept rather than returned at once, so that the descriptor is closed on failure
    // too.
    const bool ok = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return ok ? std::optional<termios>(tio) : std::nullopt;
}

// What a settings string must do to the line. A pseudo-terminal always keeps 8 data bits and
// no parity generation (it has no wire), so the test sees the rate, the stop bits and the odd and
// mark/space flags of the parity.
struct GoodSettings {
    const char* name;
    const char* settings;
    speed_t speed;
    bool twoStopBits;
    bool odd;
    bool markOrSpace;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it the row would appear as raw bytes.
void PrintTo(const GoodSettings& row, std::ostream* out) {
    *out << row.name;
}

class SettingsApplied : public ::testing::TestWithParam<GoodSettings> {};

TEST_P(SettingsApplied, ReachTheLineAtTheNextOpen) {
    const GoodSettings& row = GetParam();
    Pty pty;
    SerialLink link(Com1On(pty.slavePath()));
    ASSERT_TRUE(link.setSettings(row.settings)) << link.errorString().toStdString();
    // The string is kept as it was given: the row "38400,s,6,2" must come back with its small s.
    EXPECT_EQ(link.Settings(), row.settings);
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();

    // The link is still open here, so these are the settings its own open put on the line.
    const auto line = LineOf(pty.slavePath());
    ASSERT_TRUE(line);
    EXPECT_EQ(cfgetospeed(&*line), row.speed);
    EXPECT_EQ(cfgetispeed(&*line), row.speed);
    EXPECT_EQ((line->c_cflag & CSTOPB) != 0, row.twoStopBits);
    // Parity N and E both leave this flag clear, so the rows cannot tell one from the other by it.
    EXPECT_EQ((line->c_cflag & PARODD) != 0, row.odd);
    // With CMSPAR set, PARODD chooses between the two fixed parities: set for mark, as in the M
    // row, and clear for space, as in the s row.
    EXPECT_EQ((line->c_cflag & CMSPAR) != 0, row.markOrSpace);
    EXPECT_EQ(line->c_cflag & (CRTSCTS), 0U) << "no flow control";
    EXPECT_EQ(line->c_iflag & (IXON | IXOFF), 0U) << "no flow control";
}

// The name function makes each row's name part of the test name, so names must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsApplied,
    ::testing::Values(GoodSettings{"Rate9600N81", "9600,N,8,1", B9600, false, false, false},
                      GoodSettings{"Rate2400N81", "2400,N,8,1", B2400, false, false, false},
                      GoodSettings{"Rate4800E72", "4800,E,7,2", B4800, true, false, false},
                      GoodSettings{"Rate19200O81", "19200,O,8,1", B19200, false, true, false},
                      GoodSettings{"Rate115200M51", "115200,M,5,1", B115200, false, true, true},
                      GoodSettings{"LowerCaseSpace", "38400,s,6,2", B38400, true, false, true}),
    [](const ::testing::TestParamInfo<GoodSettings>& info) { return info.param.name; });

struct BadSettings {
    const char* name;
    const char* settings;
};

void PrintTo(const BadSettings& row, std::ostream* out) {
    *out << row.name;
}

class SettingsRefused : public ::testing::TestWithParam<BadSettings> {};

TEST_P(SettingsRefused, WholeAndLeaveThePreviousInForce) {
    Pty pty;
    SerialLink link(Com1On(pty.slavePath()));
    // Differs from the link's initial 9600,N,8,1 in all four fields, so falling back to the
    // initial settings would not pass for keeping the previous ones.
    ASSERT_TRUE(link.setSettings("4800,E,7,2"));

    EXPECT_FALSE(link.setSettings(GetParam().settings));
    EXPECT_EQ(link.Settings(), "4800,E,7,2");
    const QString why = link.errorString();
    EXPECT_TRUE(why.contains(QString::fromLatin1(GetParam().settings))) << why.toStdString();
    EXPECT_FALSE(why.contains('\n'));

    // The open shows that the refusal changed neither the stored string nor what reaches the line:
    // still 4800 with two stop bits.
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    const auto line = LineOf(pty.slavePath());
    ASSERT_TRUE(line);
    EXPECT_EQ(cfgetospeed(&*line), static_cast<speed_t>(B4800));
    EXPECT_NE(line->c_cflag & CSTOPB, 0U);
}

// Most rows spoil one thing in an otherwise good string: the number of fields, the separator, or
// the value of one field. 9601 is a well-formed number but not a standard rate, and 99999999999
// does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRefused,
    ::testing::Values(
        BadSettings{"Empty", ""}, BadSettings{"RateOnly", "9600"},
        BadSettings{"ThreeFields", "9600,N,8"}, BadSettings{"FiveFields", "9600,N,8,1,1"},
        BadSettings{"Semicolons", "9600;N;8;1"}, BadSettings{"RateNotANumber", "abc,N,8,1"},
        BadSettings{"NegativeRate", "-9600,N,8,1"}, BadSettings{"ZeroRate", "0,N,8,1"},
        BadSettings{"NonStandardRate", "9601,N,8,1"}, BadSettings{"HugeRate", "99999999999,N,8,1"},
        BadSettings{"BlankInField", "9600, N,8,1"}, BadSettings{"UnknownParity", "9600,X,8,1"},
        BadSettings{"ParityWord", "9600,None,8,1"}, BadSettings{"FourDataBits", "9600,N,4,1"},
        BadSettings{"NineDataBits", "9600,N,9,1"}, BadSettings{"ThreeStopBits", "9600,N,8,3"},
        BadSettings{"ZeroStopBits", "9600,N,8,0"},
        // One and a half stop bits exist only in the Windows drivers.
        BadSettings{"OneAndAHalfStopBits", "9600,N,5,1.5"}),
    [](const ::testing::TestParamInfo<BadSettings>& info) { return info.param.name; });

// No settings are given before the open, so 9600,N,8,1 is what the link starts with. Both refusals
// must also leave the port open.
TEST(SerialLinkSettings, PortNumberAndSettingsDoNotChangeWhileOpen) {
    Pty pty;
    SerialLink link(Com1On(pty.slavePath()));
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    EXPECT_FALSE(link.setCommPort(2));
    EXPECT_EQ(link.CommPort(), 1);
    EXPECT_FALSE(link.setSettings("2400,N,8,1"));
    EXPECT_EQ(link.Settings(), "9600,N,8,1");
    EXPECT_TRUE(link.PortOpen());
}

struct PortNumberCase {
    const char* name;
    int port;
    bool accepted;
};

void PrintTo(const PortNumberCase& row, std::ostream* out) {
    *out << row.name;
}

class CommPortNumbers : public ::testing::TestWithParam<PortNumberCase> {};

TEST_P(CommPortNumbers, OutsideOneToTwentyFiveAreRefused) {
    PortMap ports;
    // Only 25 is mapped by hand. For 1 and 7 the expected device name is whatever the map itself
    // gives.
    ports.map(25, "/dev/ttyUSB0");
    SerialLink link(ports);
    // A valid number other than the initial 1, so that a refusal which reset the port would be
    // noticed.
    ASSERT_TRUE(link.setCommPort(7));

    EXPECT_EQ(link.setCommPort(GetParam().port), GetParam().accepted);
    // An accepted number takes effect and a refused one leaves 7: asking for 25 gives 25, asking
    // for 26 gives 7.
    const int inForce = GetParam().accepted ? GetParam().port : 7;
    EXPECT_EQ(link.CommPort(), inForce);
    EXPECT_EQ(link.deviceName(), ports.device(inForce));
    if (!GetParam().accepted) {
        EXPECT_FALSE(link.errorString().isEmpty());
    }
}

// Both ends of the range, 1 and 25, with their neighbours just outside, 0 and 26, and a negative
// number.
INSTANTIATE_TEST_SUITE_P(
    Table, CommPortNumbers,
    ::testing::Values(PortNumberCase{"Zero", 0, false}, PortNumberCase{"TwentySix", 26, false},
                      PortNumberCase{"Negative", -1, false}, PortNumberCase{"First", 1, true},
                      PortNumberCase{"LastMapped", 25, true}),
    [](const ::testing::TestParamInfo<PortNumberCase>& info) { return info.param.name; });

} // namespace
} // namespace qv::test
