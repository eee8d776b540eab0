// The port on a serial server (tcp://, rfc2217://): its open waits on the network off the event
// loop's thread, and it answers the two questions the bus scan asks of the line.

#include "line_port.h"
#include "loopback.h"
#include "round_trip.h"
#include "tcp_connection.h"
#include "test_pty.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// A server that takes the connection (the system's backlog does) and never answers the
// COM-PORT-OPTION: the open waits out its bound for the acknowledgement, while the event loop runs
// and sees the port opening.
TEST(LinePortServer, WhileAServerIsBeingOpenedTheEventLoopRuns) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    LinePort port;
    bool ranWhileOpening = false;
    QTimer::singleShot(0, &port, [&] { ranWhileOpening = port.isOpening(); });

    EXPECT_FALSE(port.open("rfc2217://" + silent.hostPort(), {}));
    EXPECT_TRUE(ranWhileOpening) << "the event loop did not run while the open waited";
    EXPECT_FALSE(port.isOpening());
    EXPECT_FALSE(port.isOpen());
}

TEST(LinePortServer, RefusedConnectionFailsTheOpenAndLeavesThePortClosed) {
    const ReservedPort closed;
    LinePort port;
    EXPECT_FALSE(port.open("tcp://" + closed.hostPort(), {}));
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.errorString().contains(QString::fromStdString(closed.hostPort())))
        << port.errorString().toStdString();
}

// What the port says of its line: whether the rate it sets reaches the far end, and whether a
// reply is given an allowance for the network (measured on the line), forwarded from the stream
// while the port is open.
struct LineCase {
    const char* name;
    std::vector<std::string> simArgs; // none: the simulator on a pseudo-terminal
    bool setsLineRate;
    bool network;
};

void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.name;
}

class LinePortLineKind : public ::testing::TestWithParam<LineCase> {};

TEST_P(LinePortLineKind, Row) {
    const LineCase& row = GetParam();
    SimProcess sim(row.simArgs);
    LinePort port;
    // Closed, nothing is known of the line: the defaults of a serial device.
    EXPECT_TRUE(port.setsLineRate());
    EXPECT_EQ(port.replyAllowance(), std::chrono::milliseconds{0});
    ASSERT_TRUE(port.open(sim.devicePath(), {})) << port.errorString().toStdString();
    EXPECT_EQ(port.setsLineRate(), row.setsLineRate);
    ASSERT_EQ(port.roundTrip() != nullptr, row.network);
    if (row.network) {
        // The connection's handshake (and a Telnet server's acknowledgements) measured a
        // loopback: far below the conservative allowance of a line nothing is known of.
        EXPECT_GE(port.replyAllowance(), transport::kAllowanceFloor);
        EXPECT_LT(port.replyAllowance(), transport::kAllowanceBeforeSamples);
        EXPECT_TRUE(port.roundTrip()->smoothed().has_value());
    } else {
        EXPECT_EQ(port.replyAllowance(), std::chrono::milliseconds{0});
    }
    ASSERT_TRUE(port.close());
    EXPECT_TRUE(port.setsLineRate());
    EXPECT_EQ(port.replyAllowance(), std::chrono::milliseconds{0});
    EXPECT_EQ(port.roundTrip(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinePortLineKind,
    ::testing::Values(LineCase{"SerialDevice", {}, true, false},
                      LineCase{"RawTcp", {"--listen", "tcp://127.0.0.1:0"}, false, true},
                      LineCase{"Rfc2217", {"--listen", "rfc2217://127.0.0.1:0"}, true, true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

} // namespace
} // namespace qv::test
