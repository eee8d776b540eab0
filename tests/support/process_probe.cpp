#include "process_probe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

// The exit status of a child that could not drop its privileges; errno values are smaller.
constexpr int kCouldNotDrop = 255;

struct Nobody {
    uid_t uid;
    gid_t gid;
};

// Finds the user nobody and opens the device up to everybody (a pseudo-terminal's slave belongs
// to its owner alone); nothing, with the reason, when the test cannot become another user.
std::optional<Nobody> PrepareNobody(const std::string& path, std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "the test does not run as root, so it cannot become another user";
        return std::nullopt;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        whyNot = "the system has no user nobody";
        return std::nullopt;
    }
    if (chmod(path.c_str(), 0666) != 0) {
        whyNot = "the device's permissions cannot be opened up";
        return std::nullopt;
    }
    return Nobody{nobody->pw_uid, nobody->pw_gid};
}

// Async-signal-safe, for the child of a process that may have threads.
bool BecomeNobody(const Nobody& nobody) {
    return setgroups(0, nullptr) == 0 && setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

double CpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold blanks; the fields after it are plain. utime
    // and stime are the 14th and 15th fields, the 12th and 13th after the name.
    const std::size_t afterName = text.rfind(')');
    if (afterName == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(text.substr(afterName + 1));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stoll(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ChildEnd Reap(pid_t pid) {
    ChildEnd end;
    rusage usage{};
    while (wait4(pid, &end.status, 0, &usage) < 0 && errno == EINTR) {
    }
    end.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return end;
}

std::optional<ChildEnd> AwaitExit(pid_t pid, std::chrono::milliseconds bound) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        return std::nullopt;
    }
    pollfd p{pidFd, POLLIN, 0};
    const bool ended = poll(&p, 1, static_cast<int>(bound.count())) == 1;
    ::close(pidFd);
    if (!ended) {
        return std::nullopt;
    }
    return Reap(pid);
}

UnprivilegedOpen OpenAsNobody(const std::string& path) {
    UnprivilegedOpen result;
    const std::optional<Nobody> nobody = PrepareNobody(path, result.whyNot);
    if (!nobody) {
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        result.whyNot = "fork failed";
        return result;
    }
    if (child == 0) {
        // Only async-signal-safe calls in the child of a process that may have threads.
        if (!BecomeNobody(*nobody)) {
            _exit(kCouldNotDrop);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCouldNotDrop) {
        result.whyNot = "the child could not become the user nobody";
        return result;
    }
    result.tried = true;
    result.error = WEXITSTATUS(status);
    return result;
}

UnprivilegedRun RunAsNobody(const std::string& device, const std::function<std::string()>& piece,
                            std::chrono::milliseconds bound) {
    UnprivilegedRun result;
    const std::optional<Nobody> nobody = PrepareNobody(device, result.whyNot);
    if (!nobody) {
        return result;
    }
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) {
        result.whyNot = "pipe failed";
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        ::close(told[0]);
        ::close(told[1]);
        result.whyNot = "fork failed";
        return result;
    }
    if (child == 0) {
        ::close(told[0]);
        if (!BecomeNobody(*nobody)) {
            _exit(kCouldNotDrop);
        }
        const std::string text = piece();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(told[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    ::close(told[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{told[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL); // still running at the bound
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(told[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(told[0]);
    const int status = Reap(child).status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCouldNotDrop) {
        result.whyNot = "the child could not become the user nobody";
        return result;
    }
    result.tried = true;
    // A piece that did not end well says so in its text, which no test expects.
    result.text = WIFEXITED(status) && WEXITSTATUS(status) == 0
                      ? text
                      : text + "[the child ended with status " + std::to_string(status) + "]";
    return result;
}

} // namespace qv::test
