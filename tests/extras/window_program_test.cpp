// The window program itself: it outlives a pipe or socket whose reader has gone, which a write
// then reports as an error instead of ending the program.

#include "process_probe.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Whether the process ignores the signal, as its status in /proc says; nothing when the process
// is gone.
std::optional<bool> Ignores(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1ULL) != 0;
        }
    }
    return std::nullopt;
}

TEST(WindowProgram, OutlivesAPipeWhoseReaderHasGone) {
    Pty pty;
    const std::string port = "1=" + pty.slavePath();
    std::vector<std::string> args = {QV_TOOL_PATH, "-platform", "offscreen", "--port", port};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Started as from a desktop: with every signal's default action (the tests ignore SIGPIPE,
    // and an ignored signal stays ignored across exec) and none blocked.
    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, QV_TOOL_PATH, nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);

    // The program says so from its first steps on: its status is read again every 10 ms until
    // then, as the event pump does, within a bound for one that never does.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<bool> ignores = Ignores(pid, SIGPIPE);
    while (ignores == false && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        ignores = Ignores(pid, SIGPIPE);
    }
    EXPECT_EQ(ignores, std::optional<bool>(true)) << "SIGPIPE is not ignored";

    // A SIGPIPE followed by a SIGKILL: a program that SIGPIPE ends is ended by it, the first to
    // come; one that ignores it is ended by the SIGKILL.
    ::kill(pid, SIGPIPE);
    ::kill(pid, SIGKILL);
    const std::optional<ChildEnd> end = AwaitExit(pid, 20s);
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(WIFSIGNALED(end->status));
    EXPECT_EQ(WTERMSIG(end->status), SIGKILL) << "ended by signal " << WTERMSIG(end->status);
}

} // namespace
} // namespace qv::test
