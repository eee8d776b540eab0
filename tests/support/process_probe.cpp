#include "process_probe.h"

#include <cerrno>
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
    if (geteuid() != 0) {
        result.whyNot = "the test does not run as root, so it cannot become another user";
        return result;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        result.whyNot = "the system has no user nobody";
        return result;
    }
    if (chmod(path.c_str(), 0666) != 0) {
        result.whyNot = "the device's permissions cannot be opened up";
        return result;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = fork();
    if (child < 0) {
        result.whyNot = "fork failed";
        return result;
    }
    if (child == 0) {
        // Only async-signal-safe calls in the child of a process that may have threads.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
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

} // namespace qv::test
