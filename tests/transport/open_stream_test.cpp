/*
 * Checks how the name of a line decides what OpenStream returns and whether opening it would wait
 * on the network. One test connects over loopback; two tables of names then cover the opens that
 * fail and the yes-or-no question about waiting. Each test builds what it needs, so they share no
 * state and can run in any order.
 */
#include "open_stream.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qv::transport {
namespace {

// What the user named decides the kind of line; a name that is refused gives a closed stream
// whose error is the refusal.
TEST(OpenStream, NetworkSchemesReachTheServer) {
    test::Listener listener;
    const auto tcp = OpenStream("tcp://" + listener.hostPort(), transport::LineFormat{9600});
    ASSERT_TRUE(tcp->isOpen()) << tcp->openError();
    // The 9600 handed to the open does not make a raw TCP stream one that sets a rate.
    EXPECT_FALSE(tcp->setsLineRate());
    // Accepting on the same thread works because the open has already returned: the kernel
    // completes the connection while it waits in the listener's queue.
    const int server = listener.accept();
    EXPECT_GE(server, 0);
    ::close(server);
}

struct ClosedRow {
    const char* name;
    std::string where;
    std::string error; // how openError() starts
};

class OpenStreamClosed : public testing::TestWithParam<ClosedRow> {};

TEST_P(OpenStreamClosed, SaysWhy) {
    const auto stream = OpenStream(GetParam().where, transport::LineFormat{9600});
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(stream->fd(), -1);
    EXPECT_EQ(stream->openFailure(), OpenFailure::CannotOpen);
    // Only the start is compared, so a row ending in ": " leaves the reason after it free to
    // differ between systems. An error shorter than expected fails the comparison, since substr
    // from 0 just gives what there is.
    EXPECT_EQ(stream->openError().substr(0, GetParam().error.size()), GetParam().error)
        << stream->openError();
}

// The first two rows are refused for their form, the last two for a host or device that cannot be
// found; names under .invalid are reserved never to resolve.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenStreamClosed,
    testing::Values(ClosedRow{"UnknownScheme", "udp://127.0.0.1:4001",
                              "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT "
                              "or modbus-tcp://HOST[:PORT] (got "
                              "'udp://127.0.0.1:4001')"},
                    ClosedRow{"NoPort", "rfc2217://127.0.0.1",
                              "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                              "modbus-tcp://HOST[:PORT] (got "
                              "'rfc2217://127.0.0.1')"},
                    ClosedRow{"UnknownHost", "rfc2217://no-such-host.invalid:2217",
                              "the host no-such-host.invalid is not known: "},
                    ClosedRow{"MissingDevice", "/dev/no-such-serial-device",
                              "cannot open /dev/no-such-serial-device: "}),
    [](const testing::TestParamInfo<ClosedRow>& info) { return info.param.name; });

struct WaitRow {
    std::string name;
    std::string where;
    bool waits;
};

class OpenWaits : public testing::TestWithParam<WaitRow> {};

// Only a server's line makes its opener wait on the network; a device, or a name that is refused
// before anything is tried, does not.
TEST_P(OpenWaits, OnlyForAServer) {
    // Only the name is passed and no stream is opened, so nothing has to listen at the rows'
    // addresses.
    EXPECT_EQ(OpenWaitsOnTheNetwork(GetParam().where), GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenWaits,
                         testing::Values(WaitRow{"Device", "/dev/ttyUSB0", false},
                                         WaitRow{"RawTcp", "tcp://127.0.0.1:4001", true},
                                         WaitRow{"Rfc2217", "rfc2217://[::1]:2217", true},
                                         WaitRow{"RefusedUrl", "udp://127.0.0.1:4001", false},
                                         WaitRow{"NoPort", "tcp://host", false}),
                         [](const testing::TestParamInfo<WaitRow>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace qv::transport
