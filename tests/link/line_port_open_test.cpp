#include "port_on_pty.h"
#include "process_probe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <ostream>

namespace qv::test {
namespace {

constexpr int kWaitMs = static_cast<int>(kWaitLimit.count());

// A descriptor of the test's own on a device, as another program would hold it.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OtherProgram() { release(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool lock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    bool setExclusiveMode() { return ::ioctl(fd_, TIOCEXCL) == 0; }
    bool inExclusiveMode() const {
        int exclusive = 0;
        return ::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }
    void release() {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Whether bytes wait on the device, seen through a descriptor of the test's own.
bool Readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    pollfd probe{fd, POLLIN, 0};
    const bool readable = fd >= 0 && ::poll(&probe, 1, static_cast<int>(kWaitLimit.count())) == 1;
    if (fd >= 0) {
        ::close(fd);
    }
    return readable;
}

TEST(LinePortOpen, DeviceThatDoesNotExistLeavesThePortClosed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LinePort port;
    EXPECT_FALSE(port.open(dir.filePath("no-such-tty").toStdString(), {}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.errorString().contains("no-such-tty")) << port.errorString().toStdString();
    EXPECT_FALSE(HasNotifiers(port));
}

TEST_F(PortOnPty, OpeningAnOpenPortIsRefusedAndLeavesItOpen) {
    EXPECT_FALSE(port.open(pty.slavePath(), {}));
    EXPECT_TRUE(port.isOpen());
    ASSERT_TRUE(port.write("still here"));
    EXPECT_EQ(Received(pty, 10), "still here");
}

// Two ports on one device, the second naming it directly or through a link of its own
// (which the lock files of the serial port library, named after the path, do not catch).
struct SecondPortCase {
    const char* name;
    bool throughSymlink;
};

void PrintTo(const SecondPortCase& row, std::ostream* out) {
    *out << row.name;
}

class SecondPortOnOneDevice : public ::testing::TestWithParam<SecondPortCase> {};

TEST_P(SecondPortOnOneDevice, IsRefusedUntilTheFirstCloses) {
    Pty pty;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string secondPath = pty.slavePath();
    if (GetParam().throughSymlink) {
        secondPath = dir.filePath("com1").toStdString();
        ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()),
                                QString::fromStdString(secondPath)));
    }
    LinePort first;
    LinePort second;
    ASSERT_TRUE(first.open(pty.slavePath(), {})) << first.errorString().toStdString();

    EXPECT_FALSE(second.open(secondPath, {}));
    EXPECT_FALSE(second.isOpen());
    EXPECT_FALSE(second.errorString().isEmpty());

    // The first is not disturbed by the attempt.
    ASSERT_TRUE(first.write("ping"));
    EXPECT_EQ(Received(pty, 4), "ping");

    ASSERT_TRUE(first.close());
    EXPECT_TRUE(second.open(secondPath, {})) << second.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondPortOnOneDevice,
                         ::testing::Values(SecondPortCase{"SamePath", false},
                                           SecondPortCase{"ThroughSymlink", true}),
                         [](const ::testing::TestParamInfo<SecondPortCase>& info) {
                             return info.param.name;
                         });

TEST(LinePortOpen, DeviceHeldByAnotherProgramIsRefused) {
    Pty pty;
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened());
    ASSERT_TRUE(other.lock());
    LinePort port;

    EXPECT_FALSE(port.open(pty.slavePath(), {}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.errorString().toStdString(), pty.slavePath() + " is in use by another program");
    EXPECT_FALSE(HasNotifiers(port));

    other.release();
    EXPECT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
}

// A program that holds the device as this tool does, locked and in exclusive mode: root could
// open the device regardless, but the port neither takes it nor clears that program's mode.
TEST(LinePortOpen, DeviceInExclusiveModeOfAnotherProgramIsRefusedAndLeftAsItWas) {
    Pty pty;
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened());
    ASSERT_TRUE(other.lock());
    ASSERT_TRUE(other.setExclusiveMode());
    LinePort port;

    EXPECT_FALSE(port.open(pty.slavePath(), {}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.errorString().toStdString(), pty.slavePath() + " is in use by another program");
    EXPECT_TRUE(other.inExclusiveMode());
}

TEST_F(PortOnPty, OpenPortKeepsOrdinaryUsersOutUntilClosed) {
    const UnprivilegedOpen during = OpenAsNobody(pty.slavePath());
    if (!during.tried) {
        GTEST_SKIP() << during.whyNot;
    }
    EXPECT_EQ(during.error, EBUSY) << std::strerror(during.error);

    ASSERT_TRUE(port.close());
    EXPECT_EQ(OpenAsNobody(pty.slavePath()).error, 0);
}

// Root is kept out by the lock alone. An ordinary user never gets as far as the lock (the
// exclusive mode refuses the open; see OpenPortKeepsOrdinaryUsersOutUntilClosed).
TEST_F(PortOnPty, OpenPortKeepsAnotherProgramOut) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test does not run as root, so the exclusive mode refuses its open "
                        "before the lock is reached";
    }
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened()); // as root, which the exclusive mode does not stop
    EXPECT_FALSE(other.lock());
    other.release();

    ASSERT_TRUE(port.close());
    OtherProgram after(pty.slavePath());
    ASSERT_TRUE(after.opened());
    EXPECT_TRUE(after.lock());
}

// A discard of the input that takes bytes the event loop has already been woken for leaves the read
// that the wake-up leads to with nothing. An empty read on a live line is not a lost line: the
// port stays open and goes on receiving.
TEST_F(PortOnPty, DiscardRacingAnArrivalNeitherLosesNorDeafensThePort) {
    constexpr int kRounds = 5;
    port.setReceiveThreshold(1);
    QSignalSpy lost(&port, &LinePort::lost);
    int resets = 0;
    onEvent = [&] {
        port.readAll();
        if (resets == kRounds) {
            return;
        }
        // The next byte is waiting when the event loop polls again, and the reset is queued to
        // run in that round ahead of the port's read.
        EXPECT_TRUE(Send(pty, "y"));
        EXPECT_TRUE(Readable(pty.slavePath()));
        QMetaObject::invokeMethod(
            &port,
            [&] {
                errno = EAGAIN;
                port.discardInput();
                ++resets;
                QMetaObject::invokeMethod(
                    &port, [&] { EXPECT_TRUE(Send(pty, "x")); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    };

    ASSERT_TRUE(Send(pty, "x"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return events.size() > kRounds || !lost.isEmpty(); }, kWaitMs));
    EXPECT_EQ(resets, kRounds);
    EXPECT_EQ(events.size(), kRounds + 1);
    EXPECT_TRUE(lost.isEmpty()) << port.errorString().toStdString();
    EXPECT_TRUE(port.isOpen());
}

// The device goes away while the port is open, and comes back under the same name. Until the next
// open the port says why it went away, naming the device.
TEST(LinePortLost, FarEndClosedClosesThePortOnceAndOpeningWorksWhenItIsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString com1 = dir.filePath("com1");
    auto gone = std::make_unique<Pty>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(gone->slavePath()), com1));

    LinePort port;
    port.setReceiveThreshold(1);
    QSignalSpy lost(&port, &LinePort::lost);
    QSignalSpy closed(&port, &LinePort::closed);
    QSignalSpy reached(&port, &LinePort::thresholdReached);
    ASSERT_TRUE(port.open(com1.toStdString(), {})) << port.errorString().toStdString();
    ASSERT_TRUE(HasNotifiers(port));
    EXPECT_TRUE(port.lostReason().isEmpty());

    // Bytes sent just before the far end closes are lost with it, not reported.
    ASSERT_TRUE(Send(*gone, "ab"));
    gone->releaseSlave();
    gone->closeMaster();

    ASSERT_TRUE(lost.wait(kWaitMs));
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.errorString().isEmpty());
    // Nothing is left that would wake the event loop for the dead device again and again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !HasNotifiers(port); }, kWaitMs));
    Settle();
    EXPECT_FALSE(QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents))
        << "the event loop is still being woken";
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(reached.count(), 0);
    EXPECT_FALSE(port.write("x"));
    EXPECT_TRUE(port.lostReason().contains(com1)) << port.lostReason().toStdString();

    // While the device is away (its name gone, as a pulled adapter's is) an open fails cleanly.
    ASSERT_TRUE(QFile::remove(com1));
    EXPECT_FALSE(port.open(com1.toStdString(), {}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.lostReason().isEmpty()) << "a new open was tried: the loss is past";

    Pty back;
    ASSERT_TRUE(QFile::link(QString::fromStdString(back.slavePath()), com1));
    ASSERT_TRUE(port.open(com1.toStdString(), {})) << port.errorString().toStdString();
    ASSERT_TRUE(Send(back, "ok"));
    ASSERT_TRUE(reached.wait(kWaitMs));
    EXPECT_EQ(port.readAll(), "ok");
    ASSERT_TRUE(port.write("back"));
    EXPECT_EQ(Received(back, 4), "back");
    EXPECT_EQ(lost.count(), 1);
}

} // namespace
} // namespace qv::test
