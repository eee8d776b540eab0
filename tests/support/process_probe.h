#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qv::test {

// The CPU time (user and system) a running process has used so far, from /proc/<pid>/stat.
double CpuSecondsOf(pid_t pid);

// How a child process ended.
struct ChildEnd {
    int status = 0;          // as waitpid reports it
    double cpuSeconds = 0.0; // all the CPU time it used, from its resource usage
};

// Waits for the child to end, on a descriptor of the process rather than by polling, at most
// `bound`; reaps it. Nothing when it is still running at the bound (it is left running).
std::optional<ChildEnd> AwaitExit(pid_t pid, std::chrono::milliseconds bound);

// Reaps a child that has ended or is about to (its output pipes are closed), with its usage.
ChildEnd Reap(pid_t pid);

// What an open() of a device by an unprivileged user gets.
struct UnprivilegedOpen {
    bool tried = false; // false when this process cannot become another user
    std::string whyNot; // why it could not, when it could not
    int error = 0;      // 0 when the device opened; errno otherwise
};

// Opens `path` for reading and writing in a forked child that has become the user nobody, as
// another program of an ordinary user would. The device is first made readable and writable by
// everybody (a pseudo-terminal's slave belongs to its owner alone), so that what the open meets
// is the hold on the device, not its permissions.
UnprivilegedOpen OpenAsNobody(const std::string& path);

// What a piece of the test run by an unprivileged user found.
struct UnprivilegedRun {
    bool tried = false; // false when this process cannot become another user
    std::string whyNot; // why it could not, when it could not
    std::string text;   // what the piece returned
};

// Runs `piece` in a forked child that has become the user nobody, with `device` opened up to
// everybody first as OpenAsNobody does, and returns the text the piece returned (at most
// `bound` is waited for it; a child still running then is killed). For what a program of an
// ordinary user is told about a device, which root never sees.
UnprivilegedRun RunAsNobody(const std::string& device, const std::function<std::string()>& piece,
                            std::chrono::milliseconds bound);

} // namespace qv::test
