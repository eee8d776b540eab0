// The link on a serial server (tcp://, rfc2217://): its open waits on the network off the
// event loop's thread, refusing meanwhile what the event loop brings, and it answers the two
// questions the bus scan asks of the line.

#include "loopback.h"
#include "round_trip.h"
#include "serial_link.h"
#include "tcp_connection.h"
#include "test_pty.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// COM1 on `where`.
PortMap Com1At(const std::string& where) {
    PortMap ports;
    ports.map(1, QString::fromStdString(where));
    return ports;
}

// What a call made while the open waited gave.
struct Attempt {
    const char* call;
    bool result;
    QString error;
};

// A server that takes the connection (the system's backlog does) and never answers the
// COM-PORT-OPTION: the open waits out its bound for the acknowledgement.
TEST(SerialLinkServer, WhileAServerIsBeingOpenedWhatTheEventLoopBringsIsRefused) {
    Listener silent;
    ASSERT_TRUE(silent.ok());
    SerialLink link(Com1At("rfc2217://" + silent.hostPort()));
    std::vector<Attempt> during;
    QTimer::singleShot(0, &link, [&] {
        during.push_back({"open", link.setPortOpen(true), link.errorString()});
        during.push_back({"close", link.setPortOpen(false), link.errorString()});
        during.push_back({"Output", link.Output(QByteArray("\x02\x03", 2)), link.errorString()});
        during.push_back({"setCommPort", link.setCommPort(2), link.errorString()});
        during.push_back({"setSettings", link.setSettings("4800,N,8,1"), link.errorString()});
    });

    EXPECT_FALSE(link.setPortOpen(true));
    ASSERT_EQ(during.size(), 5U) << "the event loop did not run while the open waited";
    for (const Attempt& a : during) {
        EXPECT_FALSE(a.result) << a.call;
        EXPECT_TRUE(a.error.contains("is being opened")) << a.call << ": " << a.error.toStdString();
    }
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains("cannot be opened"))
        << link.errorString().toStdString();
    EXPECT_EQ(link.CommPort(), 1);
    EXPECT_EQ(link.Settings(), "9600,N,8,1");
    // Once the open has ended, the link takes calls again.
    EXPECT_TRUE(link.setSettings("4800,N,8,1"));
    EXPECT_TRUE(link.setPortOpen(false));
}

TEST(SerialLinkServer, RefusedConnectionFailsTheOpenAndLeavesThePortClosed) {
    const ReservedPort closed;
    SerialLink link(Com1At("tcp://" + closed.hostPort()));
    EXPECT_FALSE(link.setPortOpen(true));
    EXPECT_FALSE(link.PortOpen());
    EXPECT_TRUE(link.errorString().contains("cannot be opened"))
        << link.errorString().toStdString();
}

// What the link says of its line: whether the rate it sets reaches the far end, and whether a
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

class SerialLinkLineKind : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLinkLineKind, Row) {
    const LineCase& row = GetParam();
    SimProcess sim(row.simArgs);
    SerialLink link(Com1At(sim.devicePath()));
    // Closed, nothing is known of the line: the defaults of a serial device.
    EXPECT_TRUE(link.setsLineRate());
    EXPECT_EQ(link.replyAllowance(), std::chrono::milliseconds{0});
    ASSERT_TRUE(link.setPortOpen(true)) << link.errorString().toStdString();
    EXPECT_EQ(link.setsLineRate(), row.setsLineRate);
    ASSERT_EQ(link.roundTrip() != nullptr, row.network);
    if (row.network) {
        // The connection's handshake (and a Telnet server's acknowledgements) measured a
        // loopback: far below the conservative allowance of a line nothing is known of.
        EXPECT_GE(link.replyAllowance(), transport::kAllowanceFloor);
        EXPECT_LT(link.replyAllowance(), transport::kAllowanceBeforeSamples);
        EXPECT_TRUE(link.roundTrip()->smoothed().has_value());
    } else {
        EXPECT_EQ(link.replyAllowance(), std::chrono::milliseconds{0});
    }
    ASSERT_TRUE(link.setPortOpen(false));
    EXPECT_TRUE(link.setsLineRate());
    EXPECT_EQ(link.replyAllowance(), std::chrono::milliseconds{0});
    EXPECT_EQ(link.roundTrip(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialLinkLineKind,
    ::testing::Values(LineCase{"SerialDevice", {}, true, false},
                      LineCase{"RawTcp", {"--listen", "tcp://127.0.0.1:0"}, false, true},
                      LineCase{"Rfc2217", {"--listen", "rfc2217://127.0.0.1:0"}, true, true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

} // namespace
} // namespace qv::test
