/*
 * Runs a command line program under a wall clock, and separately works out the least time a scan
 * can take from wire times and reply waits. The two share no state.
 */
#include "cli_run.h"

#include "line_timing.h"
#include "reply_check.h"
#include "scan_policy.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child gets our
// environment.
extern char** environ;

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The probe as the command line sends it: the eight MODBUS bytes, without the window's 0x00.
constexpr std::size_t kPollBytes = 8;
constexpr std::size_t kInfoRequestBytes = 8;

double WireSeconds(int baud, std::size_t bytes) {
    return std::chrono::duration<double>(WireTime(bytes, baud)).count();
}

} // namespace

CliRun RunToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Started before the spawn, so creating the process counts in the measured time.
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns its error number directly instead of setting errno.
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args.front());
    }
    CliRun run;
    char buf[4096];
    // The pipe is drained before waitpid: a child that fills it would block on writing and never
    // exit. The loop can end because our own copy of the write end is closed above.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ScanFloor FloorOfScan(int baud, int to, int sensors, std::chrono::milliseconds allowance) {
    ScanFloor f;
    f.timeout = scan::ReplyWait(baud, scan::kProbeReplyLength) + allowance;
    f.perAddress = WireSeconds(baud, kPollBytes) + std::chrono::duration<double>(f.timeout).count();
    f.perSensor = WireSeconds(baud, kPollBytes + scan::kProbeReplyLength + kInfoRequestBytes +
                                        kDeviceInfoReplyLength);
    // With to = 10 and sensors = 2, eight addresses cost perAddress and two cost perSensor, so the
    // timeout and its allowance count eight times. `sensors` must not exceed `to`, or the silent
    // count turns negative.
    f.seconds = f.perAddress * (to - sensors) + f.perSensor * sensors;
    return f;
}

} // namespace qv::bench
