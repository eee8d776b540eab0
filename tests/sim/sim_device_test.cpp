// The simulator on a device it is given: it holds the device as the tool holds its port, and
// when the device goes away it ends with a message naming it instead of polling a dead line.

#include "process_probe.h"
#include "sim_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// A process that spins on a dead line burns a whole second of CPU in a second.
constexpr double kIdleCpuBound = 0.2;
constexpr std::chrono::milliseconds kExitLimit{10000};

const Bytes kReply = WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A});

// The simulator serves the device, so it holds it by now.
void ServeOnePoll(Pty& pty) {
    ASSERT_TRUE(pty.write(ToolPoll(2, 3, 0, 1)));
    ASSERT_EQ(pty.read(kReply.size(), kReplyLimit), kReply);
}

TEST(SimDeviceGone, EndsTheSimulatorWithAMessageNamingTheDevice) {
    Pty pty;
    SimProcess sim({"--device", pty.slavePath(), "--wind", "42"});
    ServeOnePoll(pty);

    pty.releaseSlave();
    pty.closeMaster();
    const double cpuAtLoss = CpuSecondsOf(sim.pid());
    const std::optional<ChildEnd> end = sim.awaitExit(kExitLimit);

    ASSERT_TRUE(end.has_value()) << "still running after the device went away";
    EXPECT_LT(end->cpuSeconds - cpuAtLoss, kIdleCpuBound) << "seconds of CPU after the loss";
    ASSERT_TRUE(WIFEXITED(end->status));
    EXPECT_EQ(WEXITSTATUS(end->status), 1);
    EXPECT_NE(sim.stderrText().find("qv2716e-sim: the device " + pty.slavePath() + " went away\n"),
              std::string::npos)
        << sim.stderrText();
}

TEST(SimDeviceHold, KeepsOrdinaryUsersOutUntilTheSimulatorEnds) {
    Pty pty;
    SimProcess sim({"--device", pty.slavePath(), "--wind", "42"});
    ServeOnePoll(pty);
    const UnprivilegedOpen during = OpenAsNobody(pty.slavePath());
    if (!during.tried) {
        GTEST_SKIP() << during.whyNot;
    }
    EXPECT_EQ(during.error, EBUSY) << std::strerror(during.error);

    sim.stop();
    EXPECT_EQ(OpenAsNobody(pty.slavePath()).error, 0);
}

TEST(SimDeviceHold, RefusesADeviceThatAnotherProgramHolds) {
    Pty pty;
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    try {
        SimProcess sim({"--device", pty.slavePath()});
        ADD_FAILURE() << "the simulator took a device that another program holds";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(pty.slavePath() + " is in use by another program"),
                  std::string::npos)
            << error.what();
    }
    ::close(other);
}

} // namespace
} // namespace qv::test
