#include "link_on_pty.h"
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

bool HasNotifiers(const SerialLink& link) {
    return !link.findChildren<QSocketNotifier*>().isEmpty();
}

TEST(SerialLinkOpen, DeviceThatDoesNotExistLeavesThePortClosed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SerialLink link(Com1On(dir.filePath("no-such-tty").toStdString()));
    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains("no-such-tty")) << link.errorString().toStdString();
    EXPECT_FALSE(HasNotifiers(link));
}

TEST_F(LinkOnPty, OpeningAnOpenPortIsRefusedAndLeavesItOpen) {
    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_TRUE(link.PortOpen());
    ASSERT_TRUE(link.Output("still here"));
    EXPECT_EQ(Received(pty, 10), "still here");
}

// Two links on one device, the second naming it directly or through a link of its own
// (which the lock files of the serial port library, named after the path, do not catch).
struct SecondLinkCase {
    const char* name;
    bool throughSymlink;
};

void PrintTo(const SecondLinkCase& row, std::ostream* out) {
    *out << row.name;
}

class SecondLinkOnOneDevice : public ::testing::TestWithParam<SecondLinkCase> {};

TEST_P(SecondLinkOnOneDevice, IsRefusedUntilTheFirstCloses) {
    Pty pty;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string secondPath = pty.slavePath();
    if (GetParam().throughSymlink) {
        secondPath = dir.filePath("com1").toStdString();
        ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()),
                                QString::fromStdString(secondPath)));
    }
    SerialLink first(Com1On(pty.slavePath()));
    SerialLink second(Com1On(secondPath));
    ASSERT_TRUE(first.setPortOpen(true)) << first.errorString().toStdString();

    EXPECT_FALSE(second.setPortOpen(true));
    EXPECT_FALSE(second.PortOpen());
    EXPECT_FALSE(second.errorString().isEmpty());

    // The first is not disturbed by the attempt.
    ASSERT_TRUE(first.Output("ping"));
    EXPECT_EQ(Received(pty, 4), "ping");

    ASSERT_TRUE(first.setPortOpen(false));
    EXPECT_TRUE(second.setPortOpen(true)) << second.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondLinkOnOneDevice,
                         ::testing::Values(SecondLinkCase{"SamePath", false},
                                           SecondLinkCase{"ThroughSymlink", true}),
                         [](const ::testing::TestParamInfo<SecondLinkCase>& info) {
                             return info.param.name;
                         });

TEST(SerialLinkOpen, DeviceHeldByAnotherProgramIsRefused) {
    Pty pty;
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened());
    ASSERT_TRUE(other.lock());
    SerialLink link(Com1On(pty.slavePath()));

    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains(
        QString::fromStdString(pty.slavePath() + " is in use by another program")))
        << link.errorString().toStdString();
    EXPECT_FALSE(HasNotifiers(link));

    other.release();
    EXPECT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
}

// A program that holds the device as this tool does, locked and in exclusive mode: root could
// open the device regardless, but the link neither takes it nor clears that program's mode.
TEST(SerialLinkOpen, DeviceInExclusiveModeOfAnotherProgramIsRefusedAndLeftAsItWas) {
    Pty pty;
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened());
    ASSERT_TRUE(other.lock());
    ASSERT_TRUE(other.setExclusiveMode());
    SerialLink link(Com1On(pty.slavePath()));

    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains(
        QString::fromStdString(pty.slavePath() + " is in use by another program")))
        << link.errorString().toStdString();
    EXPECT_TRUE(other.inExclusiveMode());
}

TEST_F(LinkOnPty, OpenPortKeepsOrdinaryUsersOutUntilClosed) {
    const UnprivilegedOpen during = OpenAsNobody(pty.slavePath());
    if (!during.tried) {
        GTEST_SKIP() << during.whyNot;
    }
    EXPECT_EQ(during.error, EBUSY) << std::strerror(during.error);

    ASSERT_TRUE(link.setPortOpen(false));
    EXPECT_EQ(OpenAsNobody(pty.slavePath()).error, 0);
}

// Root is kept out by the lock alone. An ordinary user never gets as far as the lock (the
// exclusive mode refuses the open; see OpenPortKeepsOrdinaryUsersOutUntilClosed).
TEST_F(LinkOnPty, OpenPortKeepsAnotherProgramOut) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the test does not run as root, so the exclusive mode refuses its open "
                        "before the lock is reached";
    }
    OtherProgram other(pty.slavePath());
    ASSERT_TRUE(other.opened()); // as root, which the exclusive mode does not stop
    EXPECT_FALSE(other.lock());
    other.release();

    ASSERT_TRUE(link.setPortOpen(false));
    OtherProgram after(pty.slavePath());
    ASSERT_TRUE(after.opened());
    EXPECT_TRUE(after.lock());
}

// An input reset that discards bytes the event loop has already been woken for leaves the read
// that the wake-up leads to with nothing. An empty read on a live line is not a lost line: the
// port stays open and goes on receiving.
TEST_F(LinkOnPty, InputResetRacingAnArrivalNeitherLosesNorDeafensThePort) {
    constexpr int kRounds = 5;
    link.setRThreshold(1);
    QSignalSpy lost(&link, &SerialLink::deviceLost);
    int resets = 0;
    onComm = [&] {
        link.Input();
        if (resets == kRounds) {
            return;
        }
        // The next byte is waiting when the event loop polls again, and the reset is queued to
        // run in that round ahead of the port's read.
        EXPECT_TRUE(Send(pty, "y"));
        EXPECT_TRUE(Readable(pty.slavePath()));
        QMetaObject::invokeMethod(
            &link,
            [&] {
                errno = EAGAIN;
                link.setInBufferCount(0);
                ++resets;
                QMetaObject::invokeMethod(
                    &link, [&] { EXPECT_TRUE(Send(pty, "x")); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    };

    ASSERT_TRUE(Send(pty, "x"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return events.size() > kRounds || !lost.isEmpty(); }, kWaitMs));
    EXPECT_EQ(resets, kRounds);
    EXPECT_EQ(events.size(), kRounds + 1);
    EXPECT_TRUE(lost.isEmpty()) << link.errorString().toStdString();
    EXPECT_TRUE(link.PortOpen());
}

// The device goes away while the port is open, and comes back under the same name. Until the next
// open the link says why it went away, naming the device.
TEST(SerialLinkLost, FarEndClosedClosesThePortOnceAndOpeningWorksWhenItIsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString com1 = dir.filePath("com1");
    auto gone = std::make_unique<Pty>();
    ASSERT_TRUE(QFile::link(QString::fromStdString(gone->slavePath()), com1));

    SerialLink link(Com1On(com1.toStdString()));
    link.setRThreshold(1);
    QSignalSpy lost(&link, &SerialLink::deviceLost);
    QSignalSpy closed(&link, &SerialLink::closed);
    QSignalSpy onComm(&link, &SerialLink::OnComm);
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    ASSERT_TRUE(HasNotifiers(link));
    EXPECT_TRUE(link.lostReason().isEmpty());

    // Bytes sent just before the far end closes are lost with it, not reported.
    ASSERT_TRUE(Send(*gone, "ab"));
    gone->releaseSlave();
    gone->closeMaster();

    ASSERT_TRUE(lost.wait(kWaitMs));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_FALSE(link.errorString().isEmpty());
    // Nothing is left that would wake the event loop for the dead device again and again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !HasNotifiers(link); }, kWaitMs));
    Settle();
    EXPECT_FALSE(QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents))
        << "the event loop is still being woken";
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(onComm.count(), 0);
    EXPECT_FALSE(link.Output("x"));
    EXPECT_TRUE(link.lostReason().contains(com1)) << link.lostReason().toStdString();

    // While the device is away (its name gone, as a pulled adapter's is) an open fails cleanly.
    ASSERT_TRUE(QFile::remove(com1));
    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.lostReason().isEmpty()) << "a new open was tried: the loss is past";

    Pty back;
    ASSERT_TRUE(QFile::link(QString::fromStdString(back.slavePath()), com1));
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    ASSERT_TRUE(Send(back, "ok"));
    ASSERT_TRUE(onComm.wait(kWaitMs));
    EXPECT_EQ(link.Input(), "ok");
    ASSERT_TRUE(link.Output("back"));
    EXPECT_EQ(Received(back, 4), "back");
    EXPECT_EQ(lost.count(), 1);
}

} // namespace
} // namespace qv::test
