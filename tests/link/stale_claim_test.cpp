// A program that dies without giving its serial device back (killed, or ended by a signal it
// does not handle) leaves the terminal in exclusive mode for as long as something else keeps the
// device open (the far end of a pseudo-terminal, a console on a real port). Its lock died with
// it: the next program, the command line's or the window's, takes the device over at once. A
// program that still lives keeps every other out.

#include "exclusive_tty.h"
#include "holding_child.h"
#include "port_on_pty.h"
#include "process_probe.h"

#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using tty::ExclusiveTty;

// Children are forked and reaped on a loaded machine: generous.
constexpr std::chrono::milliseconds kChildBound = 20s;

// The command line's claim, taken in a child that keeps it until it is ended.
std::function<bool()> CommandLineClaim(const std::string& device) {
    return [device] {
        // Kept to the child's end, which never returns here.
        auto* held = new ExclusiveTty; // NOLINT(cppcoreguidelines-owning-memory)
        return held->open(device, {});
    };
}

// Whether the terminal is in exclusive mode, seen through the test's own descriptor.
bool InExclusiveMode(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

std::string FailureName(ExclusiveTty::Failure failure) {
    switch (failure) {
    case ExclusiveTty::Failure::None:
        return "None";
    case ExclusiveTty::Failure::CannotOpen:
        return "CannotOpen";
    case ExclusiveTty::Failure::InUse:
        return "InUse";
    case ExclusiveTty::Failure::LeftExclusive:
        return "LeftExclusive";
    case ExclusiveTty::Failure::NotATerminal:
        return "NotATerminal";
    case ExclusiveTty::Failure::CannotSetUp:
        return "CannotSetUp";
    }
    return "?";
}

struct EndCase {
    std::string name;
    int signal;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

const auto kEnds = ::testing::Values(EndCase{"Killed", SIGKILL}, EndCase{"BrokenPipe", SIGPIPE},
                                     EndCase{"HungUp", SIGHUP});

const auto kEndName = [](const auto& info) { return info.param.name; };

// Only root can open a terminal in exclusive mode, and so take over one that was left so; an
// ordinary user is told what keeps it out (UnprivilegedNextProgram).
constexpr const char* kTakeoverNeedsRoot =
    "the test does not run as root, and only root can open a terminal in exclusive mode";

// A pseudo-terminal whose holder, a child process, claimed it and then ended by a signal. The
// test's own slave descriptor keeps the terminal, and with it the holder's exclusive mode, alive.
class HolderThatDied : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << kTakeoverNeedsRoot;
        }
        HoldingChild holder(CommandLineClaim(pty.slavePath()));
        ASSERT_TRUE(holder.took(kChildBound));
        const std::optional<ChildEnd> end = holder.end(GetParam().signal, kChildBound);
        ASSERT_TRUE(end);
        ASSERT_TRUE(WIFSIGNALED(end->status));
        ASSERT_EQ(WTERMSIG(end->status), GetParam().signal);
        // What the fault was made of: the mode outlived the program that set it.
        ASSERT_TRUE(InExclusiveMode(pty.slaveFd()));
    }

    Pty pty;
};

TEST_P(HolderThatDied, LeavesTheDeviceToTheCommandLine) {
    ExclusiveTty next;
    ASSERT_TRUE(next.open(pty.slavePath(), {})) << next.errorText();
    // Taken for good: the next program after it is kept out.
    ExclusiveTty after;
    EXPECT_FALSE(after.open(pty.slavePath(), {}));
    EXPECT_EQ(after.failure(), ExclusiveTty::Failure::InUse);
    next.close();
    EXPECT_FALSE(InExclusiveMode(pty.slaveFd())) << "the mode left behind outlived the takeover";
}

TEST_P(HolderThatDied, LeavesTheDeviceToTheWindow) {
    LinePort port;
    ASSERT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
    ASSERT_TRUE(port.write("ping"));
    EXPECT_EQ(Received(pty, 4), "ping");
    ExclusiveTty after;
    EXPECT_FALSE(after.open(pty.slavePath(), {}));
    EXPECT_EQ(after.failure(), ExclusiveTty::Failure::InUse);
    ASSERT_TRUE(port.close());
    EXPECT_FALSE(InExclusiveMode(pty.slaveFd())) << "the mode left behind outlived the takeover";
}

INSTANTIATE_TEST_SUITE_P(Tty, HolderThatDied, kEnds, kEndName);

// The holder in another process lives on: neither front end takes the device, and neither
// touches its exclusive mode; once it has ended they do.
TEST(HolderThatLives, KeepsBothFrontEndsOutUntilItEnds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << kTakeoverNeedsRoot;
    }
    Pty pty;
    HoldingChild holder(CommandLineClaim(pty.slavePath()));
    ASSERT_TRUE(holder.took(kChildBound));

    ExclusiveTty device;
    EXPECT_FALSE(device.open(pty.slavePath(), {}));
    EXPECT_EQ(device.failure(), ExclusiveTty::Failure::InUse);
    EXPECT_EQ(device.errorText(), pty.slavePath() + " is in use by another program");
    LinePort port;
    EXPECT_FALSE(port.open(pty.slavePath(), {}));
    EXPECT_EQ(port.errorString().toStdString(), pty.slavePath() + " is in use by another program");
    EXPECT_TRUE(InExclusiveMode(pty.slaveFd()));

    ASSERT_TRUE(holder.end(SIGKILL, kChildBound));
    EXPECT_TRUE(port.open(pty.slavePath(), {})) << port.errorString().toStdString();
}

// What an ordinary user is told. The kernel refuses its open while the terminal is in exclusive
// mode, so that it cannot take the device over; it is told whether a program holds the device
// or one left it so, and how to free it.
struct UnprivilegedCase {
    std::string name;
    bool holderEnds;
    std::string commandLine; // the failure's kind and text; "%" stands for the device
    std::string window;
};

void PrintTo(const UnprivilegedCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(std::string text, const std::string& device) {
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        text.replace(at, 1, device);
        at += device.size();
    }
    return text;
}

class UnprivilegedNextProgram : public ::testing::TestWithParam<UnprivilegedCase> {};

TEST_P(UnprivilegedNextProgram, IsToldWhatKeepsItOut) {
    const UnprivilegedCase& c = GetParam();
    Pty pty;
    const std::string device = pty.slavePath();
    HoldingChild holder(CommandLineClaim(device));
    ASSERT_TRUE(holder.took(kChildBound));
    if (c.holderEnds) {
        ASSERT_TRUE(holder.end(SIGKILL, kChildBound));
    }

    const UnprivilegedRun commandLine = RunAsNobody(
        device,
        [&] {
            ExclusiveTty next;
            const bool opened = next.open(device, {});
            return (opened ? std::string("opened") : FailureName(next.failure())) + ": " +
                   next.errorText();
        },
        kChildBound);
    if (!commandLine.tried) {
        GTEST_SKIP() << commandLine.whyNot;
    }
    EXPECT_EQ(commandLine.text, Expand(c.commandLine, device));

    const UnprivilegedRun window = RunAsNobody(
        device,
        [&] {
            LinePort port;
            return port.open(device, {}) ? std::string("opened") : port.errorString().toStdString();
        },
        kChildBound);
    ASSERT_TRUE(window.tried) << window.whyNot;
    EXPECT_EQ(window.text, Expand(c.window, device));
    // Neither took anything from the holder, living or dead.
    EXPECT_TRUE(InExclusiveMode(pty.slaveFd()));
}

INSTANTIATE_TEST_SUITE_P(
    Tty, UnprivilegedNextProgram,
    ::testing::Values(
        UnprivilegedCase{"HolderLives", false, "InUse: % is in use by another program",
                         "% is in use by another program"},
        UnprivilegedCase{
            "HolderDied", true,
            "LeftExclusive: % was left in exclusive mode by a program that ended without "
            "releasing it; to free it, unplug the adapter or end what else keeps the device "
            "open (the far end of a pseudo-terminal, a console), or open it once as root",
            "% was left in exclusive mode by a program that ended without releasing it; to free "
            "it, unplug the adapter or end what else keeps the device open (the far end of a "
            "pseudo-terminal, a console), or open it once as root"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qv::test
