// The plain serial-device layer that the link, the command line and the simulator share: the
// exclusive hold, the raw line and the telling of a line that went away, on pseudo-terminals.

#include "exclusive_tty.h"
#include "holding_child.h"
#include "line_gone.h"
#include "line_setup.h"
#include "process_probe.h"
#include "temp_dir.h"
#include "test_pty.h"
#include "tty_claim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qv::test {
namespace {

using tty::ExclusiveTty;

// A descriptor of the test's own on a device, as another program would hold it.
class OtherHolder {
public:
    explicit OtherHolder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~OtherHolder() {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
    }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

struct RefusalCase {
    std::string name;
    // Prepares the device (a fresh pseudo-terminal's slave) and returns the path to open.
    std::function<std::string(const std::string& slave, std::unique_ptr<OtherHolder>& other)> setUp;
    transport::LineFormat format;
    ExclusiveTty::Failure failure;
    std::string text;        // "%" stands for the path
    bool keepsExclusiveMode; // the other holder's exclusive mode outlives the refused open
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(std::string text, const std::string& path) {
    const std::size_t at = text.find('%');
    return at == std::string::npos ? text : text.replace(at, 1, path);
}

class ExclusiveTtyRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExclusiveTtyRefusal, SaysWhatKindAndWhyNamingTheDevice) {
    const RefusalCase& c = GetParam();
    Pty pty;
    std::unique_ptr<OtherHolder> other;
    const std::string path = c.setUp(pty.slavePath(), other);
    ExclusiveTty device;
    EXPECT_FALSE(device.open(path, c.format));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.failure(), c.failure);
    EXPECT_EQ(device.errorText(), Expand(c.text, path));
    if (other) {
        // The holder keeps what it had: the refused open took nothing from it.
        int exclusive = 0;
        ASSERT_EQ(::ioctl(other->fd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive != 0, c.keepsExclusiveMode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tty, ExclusiveTtyRefusal,
    ::testing::Values(
        RefusalCase{"Missing",
                    [](const std::string&, auto&) { return std::string("/dev/qv-no-such-tty"); },
                    {},
                    ExclusiveTty::Failure::CannotOpen,
                    "cannot open %: No such file or directory",
                    false},
        RefusalCase{"NoTerminal",
                    [](const std::string&, auto&) { return std::string("/dev/null"); },
                    {},
                    ExclusiveTty::Failure::NotATerminal,
                    "% is not a serial device: Inappropriate ioctl for device",
                    false},
        RefusalCase{"LockedByAnother",
                    [](const std::string& slave, auto& other) {
                        other = std::make_unique<OtherHolder>(slave);
                        EXPECT_EQ(flock(other->fd(), LOCK_EX | LOCK_NB), 0);
                        return slave;
                    },
                    {},
                    ExclusiveTty::Failure::InUse,
                    "% is in use by another program",
                    false},
        // Root may open a terminal in exclusive mode; a holder's lock keeps it out all the same,
        // and the refused open leaves the holder's mode alone.
        RefusalCase{"LockedAndInExclusiveModeOfAnother",
                    [](const std::string& slave, auto& other) {
                        other = std::make_unique<OtherHolder>(slave);
                        EXPECT_EQ(flock(other->fd(), LOCK_EX | LOCK_NB), 0);
                        EXPECT_EQ(::ioctl(other->fd(), TIOCEXCL), 0);
                        return slave;
                    },
                    {},
                    ExclusiveTty::Failure::InUse,
                    "% is in use by another program",
                    true},
        RefusalCase{"RateTheLineCannotCarry",
                    [](const std::string& slave, auto&) { return slave; },
                    {1234},
                    ExclusiveTty::Failure::CannotSetUp,
                    "cannot set up %: Invalid argument",
                    false},
        RefusalCase{"NineDataBits",
                    [](const std::string& slave, auto&) { return slave; },
                    {9600, 9},
                    ExclusiveTty::Failure::CannotSetUp,
                    "cannot set up %: Invalid argument",
                    false}),
    [](const auto& info) { return info.param.name; });

TEST(ExclusiveTtyHold, KeepsEveryOtherProgramOutUntilClosed) {
    Pty pty;
    ExclusiveTty device;
    ASSERT_TRUE(device.open(pty.slavePath(), {})) << device.errorText();

    // Root, and any program that locks: by the lock.
    ExclusiveTty second;
    EXPECT_FALSE(second.open(pty.slavePath(), {}));
    EXPECT_EQ(second.failure(), ExclusiveTty::Failure::InUse);
    // An ordinary user, locking or not: the open itself fails.
    const UnprivilegedOpen during = OpenAsNobody(pty.slavePath());
    if (!during.tried) {
        GTEST_SKIP() << during.whyNot;
    }
    EXPECT_EQ(during.error, EBUSY) << std::strerror(during.error);

    device.close();
    // The test's own descriptor keeps the terminal alive; the exclusive mode went all the same.
    EXPECT_EQ(OpenAsNobody(pty.slavePath()).error, 0);
    EXPECT_TRUE(second.open(pty.slavePath(), {})) << second.errorText();
}

TEST(ExclusiveTtyHold, MovesWithTheObject) {
    Pty pty;
    ExclusiveTty first;
    ASSERT_TRUE(first.open(pty.slavePath(), {}));
    ExclusiveTty moved(std::move(first));
    EXPECT_FALSE(first.isOpen()); // NOLINT(bugprone-use-after-move): the move leaves it closed
    EXPECT_TRUE(moved.isOpen());
    ExclusiveTty other;
    EXPECT_FALSE(other.open(pty.slavePath(), {}));
    moved = ExclusiveTty();
    EXPECT_TRUE(other.open(pty.slavePath(), {})) << other.errorText();
}

struct FormatCase {
    std::string name;
    transport::LineFormat format;
    speed_t speed;
    tcflag_t flags; // of CSIZE, CSTOPB, PARENB, PARODD
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class RawLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RawLine, CarriesTheFormatWithoutFlowControlOrTranslation) {
    const FormatCase& c = GetParam();
    Pty pty;
    ExclusiveTty device;
    ASSERT_TRUE(device.open(pty.slavePath(), c.format)) << device.errorText();
    termios tio{};
    ASSERT_EQ(tcgetattr(device.fd(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), c.flags);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0U);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Tty, RawLine,
    ::testing::Values(
        FormatCase{"Sensor9600", {9600}, B9600, CS8}, FormatCase{"Sensor2400", {2400}, B2400, CS8},
        FormatCase{"Sensor19200", {19200}, B19200, CS8},
        // A pseudo-terminal always carries eight bits without parity, so that only
        // the stop bits show of the rest of the framing.
        FormatCase{"TwoStopBits", {4800, 8, transport::Parity::None, 2}, B4800, CS8 | CSTOPB},
        FormatCase{"Fast", {115200}, B115200, CS8}),
    [](const auto& info) { return info.param.name; });

// The rate and framing written into a terminal's settings read back as they were written, mark
// and space parity among them; a format the terminal cannot carry is refused and leaves the
// settings as they were. The settings start as a real terminal's. (A pseudo-terminal keeps the
// parity flags but drops the parity enable, having no wire, so that through its driver only the
// flags show: see ParityOnTheLine.)
struct FramingRow {
    std::string name;
    transport::LineFormat format;
    bool carried;
};

void PrintTo(const FramingRow& row, std::ostream* os) {
    *os << row.name;
}

class Framing : public ::testing::TestWithParam<FramingRow> {};

TEST_P(Framing, ReadsBackAsWritten) {
    const FramingRow& row = GetParam();
    Pty pty;
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &tio), 0);
    const termios before = tio;
    errno = 0;
    ASSERT_EQ(tty::ApplyFormat(tio, row.format), row.carried);
    if (!row.carried) {
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0) << "the settings were touched";
        return;
    }
    const transport::LineFormat back = tty::FormatOf(tio);
    EXPECT_EQ(back.baud, row.format.baud);
    EXPECT_EQ(back.dataBits, row.format.dataBits);
    EXPECT_EQ(static_cast<int>(back.parity), static_cast<int>(row.format.parity));
    EXPECT_EQ(back.stopBits, row.format.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Tty, Framing,
    ::testing::Values(
        FramingRow{"Sensor9600N81", {9600}, true},
        FramingRow{"Even7One", {4800, 7, transport::Parity::Even, 1}, true},
        FramingRow{"Odd8Two", {19200, 8, transport::Parity::Odd, 2}, true},
        FramingRow{"Mark5One", {115200, 5, transport::Parity::Mark, 1}, true},
        FramingRow{"Space6Two", {38400, 6, transport::Parity::Space, 2}, true},
        FramingRow{"SlowStandardRate", {300, 8, transport::Parity::Mark, 2}, true},
        FramingRow{"FastStandardRate", {230400, 8, transport::Parity::Space, 1}, true},
        FramingRow{"RateOutsideTheStandard", {9601}, false}, FramingRow{"ZeroRate", {0}, false},
        FramingRow{"FourDataBits", {9600, 4}, false}, FramingRow{"NineDataBits", {9600, 9}, false},
        FramingRow{"ZeroStopBits", {9600, 8, transport::Parity::None, 0}, false},
        FramingRow{"ThreeStopBits", {9600, 8, transport::Parity::None, 3}, false},
        FramingRow{"UnknownParity", {9600, 8, static_cast<transport::Parity>(9), 1}, false}),
    [](const auto& info) { return info.param.name; });

// The parity reaches the driver: mark and space as the sticky parity, its bit PARODD's.
struct ParityRow {
    std::string name;
    transport::Parity parity;
    bool odd;    // PARODD
    bool sticky; // CMSPAR
};

void PrintTo(const ParityRow& row, std::ostream* os) {
    *os << row.name;
}

class ParityOnTheLine : public ::testing::TestWithParam<ParityRow> {};

TEST_P(ParityOnTheLine, SetsTheDriversFlags) {
    const ParityRow& row = GetParam();
    Pty pty;
    ExclusiveTty device;
    ASSERT_TRUE(device.open(pty.slavePath(), {9600, 8, row.parity, 1})) << device.errorText();
    termios tio{};
    ASSERT_EQ(tcgetattr(device.fd(), &tio), 0);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, row.odd);
    EXPECT_EQ((tio.c_cflag & CMSPAR) != 0, row.sticky);
}

INSTANTIATE_TEST_SUITE_P(Tty, ParityOnTheLine,
                         ::testing::Values(ParityRow{"None", transport::Parity::None, false, false},
                                           ParityRow{"Even", transport::Parity::Even, false, false},
                                           ParityRow{"Odd", transport::Parity::Odd, true, false},
                                           ParityRow{"Mark", transport::Parity::Mark, true, true},
                                           ParityRow{"Space", transport::Parity::Space, false,
                                                     true}),
                         [](const auto& info) { return info.param.name; });

// What every program's read loop relies on: an empty live line reads as "nothing yet", a line
// that went away as end of file, and poll() says which before anything is read.
// The lock files of the UUCP tradition: a program alive behind one, with the device open, holds
// the device, whatever the state of the terminal; one whose program is gone, one whose process
// id has gone to a program without the device, and this program's own hold nothing.
struct LockFileRow {
    std::string name;
    std::string content; // "PID" stands for the process of the row
    bool held;
};

pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// The lock file's name for a device: its path below /dev, '/' as '_'.
std::string LockName(const std::string& device) {
    std::string name = "LCK.." + device.substr(std::string("/dev/").size());
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return name;
}

class LockFile : public ::testing::TestWithParam<LockFileRow> {};

TEST_P(LockFile, TellsAHolderThatLives) {
    const TempDir folder;
    Pty device;
    // A program that keeps the device open, as the lock file's holder does.
    HoldingChild holder(
        [&device] { return ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY) >= 0; });
    ASSERT_TRUE(holder.took(std::chrono::seconds(20)));
    // The device is named by a link, as /dev/serial/by-id names a tty; the lock file by the tty.
    ASSERT_EQ(::symlink(device.slavePath().c_str(), folder.file("by-id").c_str()), 0);
    std::string content = GetParam().content;
    const std::string& row = GetParam().name;
    if (const std::size_t at = content.find("PID"); at != std::string::npos) {
        const pid_t pid = row == "ThisProgram"             ? ::getpid()
                          : row == "Gone"                  ? DeadPid()
                          : row == "IdOfAnotherProgramNow" ? 1
                                                           : holder.pid();
        content.replace(at, 3, std::to_string(pid));
    }
    if (row != "NoFile") {
        folder.write(LockName(device.slavePath()), content);
    }
    EXPECT_EQ(tty::LockFileHeldByAnother(folder.file("by-id"), {folder.path()}), GetParam().held);
    EXPECT_EQ(tty::LockFileHeldByAnother(device.slavePath(), {folder.path()}), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Tty, LockFile,
    ::testing::Values(LockFileRow{"AnotherProgramWithTheDevice", "PID", true},
                      LockFileRow{"AsQtWritesIt", "PID\nminicom\nhost\n", true},
                      LockFileRow{"UucpAscii", "     PID\n", true},
                      LockFileRow{"IdOfAnotherProgramNow", "PID", false},
                      LockFileRow{"ThisProgram", "PID", false}, LockFileRow{"Gone", "PID", false},
                      LockFileRow{"NotANumber", "minicom\n", false},
                      LockFileRow{"Empty", "", false}, LockFileRow{"NoFile", "", false}),
    [](const auto& info) { return info.param.name; });

// Root's command line does not take over a device that a live program holds by its lock file
// only (its exclusive mode set, no flock): the lock file tells it lives.
TEST(ExclusiveTtyHold, LeavesADeviceToTheLiveHolderOfItsLockFile) {
    Pty device;
    HoldingChild holder([&device] {
        const int fd = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        return fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
    });
    ASSERT_TRUE(holder.took(std::chrono::seconds(20)));
    const std::string name = "/run/lock/" + LockName(device.slavePath());
    {
        std::ofstream lock(name);
        if (!(lock << holder.pid() << "\n")) {
            GTEST_SKIP() << "cannot write " << name << ": " << std::strerror(errno);
        }
    }
    tty::ExclusiveTty held;
    const bool opened = held.open(device.slavePath(), {});
    ::unlink(name.c_str());
    EXPECT_FALSE(opened);
    EXPECT_EQ(held.failure(), tty::ExclusiveTty::Failure::InUse);
    EXPECT_EQ(held.errorText(), device.slavePath() + " is in use by another program");
    ::ioctl(device.slaveFd(), TIOCNXCL);
}

TEST(LineGone, IsToldApartFromAQuietLine) {
    Pty pty;
    ExclusiveTty device;
    ASSERT_TRUE(device.open(pty.slavePath(), {}));
    std::uint8_t byte = 0;
    EXPECT_EQ(::read(device.fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(tty::IsHungUp(device.fd()));

    pty.releaseSlave();
    pty.closeMaster();
    EXPECT_TRUE(tty::IsHungUp(device.fd()));
    const ssize_t n = ::read(device.fd(), &byte, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && tty::IsGoneError(errno))) << n << " " << std::strerror(errno);
    EXPECT_EQ(tty::WentAwayText(device.path()), "the device " + pty.slavePath() + " went away");
}

} // namespace
} // namespace qv::test
