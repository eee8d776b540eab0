// A command killed with -9 gives nothing back: the simulator's pseudo-terminal, which the
// simulator keeps open, stays in the exclusive mode the command set. The next command takes the
// device over at once; an ordinary user, whom the kernel keeps out of it, is told why and how to
// free it.

#include "cli_process.h"
#include "process_probe.h"
#include "test_pty.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A watch on the simulator, killed with SIGKILL once its first reading shows that it holds the
// device; returns when it has ended.
void KillAWatch(const SimProcess& sim) {
    CliProcess watch({"--port", sim.devicePath(), "watch"});
    ASSERT_TRUE(watch.waitForLines(1, 20s)) << watch.out();
    watch.signal(SIGKILL);
    const CliResult killed = watch.finish();
    ASSERT_FALSE(killed.timedOut);
    ASSERT_FALSE(killed.exited) << "the watch ended by itself: " << killed.err;
}

TEST(CliStaleClaim, ReadAfterAWatchKilledWithSigkillSucceeds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the test does not run as root, and only root can open a terminal that "
                        "was left in exclusive mode";
    }
    SimProcess sim({"--wind", "42"});
    KillAWatch(sim);
    const CliResult read = RunCli({"--port", sim.devicePath(), "read"});
    ASSERT_TRUE(read.exited) << read.err;
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "register 0 (wind speed): 42\n");
}

// What `read` of an ordinary user ends with: its exit status and what it printed. Not tried
// where that user cannot run the program (a build in a folder only root may enter).
std::string ReadAsNobody(const SimProcess& sim, bool& tried) {
    const std::string cannotRun = "the user nobody cannot run " + CliPath();
    const UnprivilegedRun run = RunAsNobody(
        sim.devicePath(),
        [&] {
            if (::access(CliPath().c_str(), X_OK) != 0) {
                return cannotRun;
            }
            const CliResult read = RunCli({"--port", sim.devicePath(), "read"});
            return "status " + std::to_string(read.status) + ": " + read.out + read.err;
        },
        60s);
    tried = run.tried && run.text != cannotRun;
    return run.tried ? run.text : run.whyNot;
}

TEST(CliStaleClaim, OrdinaryUserIsToldHowToFreeThePortUntilRootOpensItOnce) {
    SimProcess sim({"--wind", "42"});
    KillAWatch(sim);
    const std::string& device = sim.devicePath();

    bool tried = false;
    const std::string refused = ReadAsNobody(sim, tried);
    if (!tried) {
        GTEST_SKIP() << refused;
    }
    EXPECT_EQ(refused, "status 3: qv2716e-cli: error: " + device + " at 9600 baud: " + device +
                           " was left in exclusive mode by a program that ended without "
                           "releasing it; to free it, unplug the adapter or end what else keeps "
                           "the device open (the far end of a pseudo-terminal, a console), or "
                           "open it once as root\n");

    const CliResult root = RunCli({"--port", device, "read"});
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(ReadAsNobody(sim, tried), "status 0: register 0 (wind speed): 42\n");
}

} // namespace
} // namespace qv::test
