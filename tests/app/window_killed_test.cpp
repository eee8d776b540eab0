// The window's program killed with -9 gives its port nothing back: the pseudo-terminal, kept
// open by its far end, stays in the exclusive mode the window set, and the serial library's lock
// file names a process that is gone. The next window opens the port at once.

#include "process_probe.h"
#include "temp_dir.h"
#include "window_fixture.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

// The window's program starts slowly on a loaded machine with the sanitizers: generous.
constexpr std::chrono::milliseconds kWindowBound = 60s;
// How long each look at the port waits for the program's end before looking again.
constexpr std::chrono::milliseconds kLookEvery = 20ms;

// Whether a program holds the device's lock, tried through a descriptor of the test's own.
bool LockedByAnother(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

bool InExclusiveMode(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// qv2716e-tool run as a child process with COM1 on the device, its output in a file.
class WindowProgram {
public:
    WindowProgram(const std::string& device, const std::string& log) {
        const std::string port = "1=" + device;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // The test's application has set QT_QPA_PLATFORM to offscreen: so does the child.
            ::execl(QV_TOOL_PATH, QV_TOOL_PATH, "--port", port.c_str(), nullptr);
            _exit(127);
        }
    }
    ~WindowProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap(pid_);
        }
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits until the program holds the device, looking again whenever it has not ended in
    // kLookEvery; false when it ended first or the bound passed.
    bool awaitHolding(const std::string& device) {
        const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (LockedByAnother(device)) {
                return true;
            }
            if (const std::optional<ChildEnd> end = AwaitExit(pid_, kLookEvery)) {
                pid_ = -1;
                return false;
            }
        }
        return false;
    }

    std::optional<ChildEnd> kill(int signal) {
        if (::kill(pid_, signal) != 0) {
            return std::nullopt;
        }
        std::optional<ChildEnd> end = AwaitExit(pid_, kWindowBound);
        if (end) {
            pid_ = -1;
        }
        return end;
    }

private:
    pid_t pid_ = -1;
};

// The window fixture without its window: the window of this process comes after the killed one.
class WindowKilled : public WindowTest {
protected:
    void SetUp() override {}
};

TEST_F(WindowKilled, WithSigkillLeavesThePortToTheNextWindow) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the test does not run as root, and only root can open a terminal that "
                        "was left in exclusive mode";
    }
    const TempDir dir;
    const std::string log = dir.file("window.log");
    {
        WindowProgram killed(pty.slavePath(), log);
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(killed.awaitHolding(pty.slavePath())) << dir.read("window.log");
        const std::optional<ChildEnd> end = killed.kill(SIGKILL);
        ASSERT_TRUE(end);
        ASSERT_TRUE(WIFSIGNALED(end->status));
        ASSERT_EQ(WTERMSIG(end->status), SIGKILL);
    }
    // What the fault was made of: the mode outlived the window that set it.
    ASSERT_TRUE(InExclusiveMode(pty.slaveFd()));

    open(MapOnly({{1, pty.slavePath()}}));
    ASSERT_TRUE(link().PortOpen()) << link().errorString().toStdString();
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(link().Output("ping"));
    EXPECT_EQ(ReadSent(pty, 4), ToBytes(QByteArray("ping")));
}

} // namespace
} // namespace qv::test
