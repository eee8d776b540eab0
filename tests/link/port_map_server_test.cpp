// A port mapped to a serial server on the network: its URL is what the port list and
// --list-ports show, and a name that reaches no line is refused with the link's own reading.

#include "port_map.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qv {
namespace {

// No detail is given with either URL, so describe() returns the URL alone, without the parentheses
// that would follow it. The numbers between 1 and 4 are not mapped and do not appear in the
// listing.
TEST(PortMapServer, DescribesAndListsTheServersUrl) {
    PortMap ports;
    ports.map(1, QStringLiteral("tcp://127.0.0.1:4001"));
    ports.map(4, QStringLiteral("rfc2217://[::1]:7000"));
    EXPECT_EQ(ports.device(1), "tcp://127.0.0.1:4001");
    EXPECT_EQ(ports.describe(1), "tcp://127.0.0.1:4001");
    EXPECT_EQ(ports.describe(4), "rfc2217://[::1]:7000");
    EXPECT_EQ(ports.listing(), "COM1  tcp://127.0.0.1:4001\nCOM4  rfc2217://[::1]:7000\n");
}

// One name as the user might give it, with the exact text expected in return.
struct NameCase {
    const char* name;
    const char* device;
    const char* problem; // empty: the name is taken
};

// Lets GoogleTest name the row in its messages instead of printing the struct's bytes.
void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

class PortMapProblemWith : public ::testing::TestWithParam<NameCase> {};

// Compares the whole message, so any change to its wording must be made here too. Qt treats a null
// and an empty QString as equal, so either one counts as no problem.
TEST_P(PortMapProblemWith, Row) {
    const NameCase& row = GetParam();
    EXPECT_EQ(PortMap::problemWith(QString::fromUtf8(row.device)), QString::fromUtf8(row.problem));
}

// The rejected ports 0 and 65536 lie just outside the range 1 to 65535. Whatever follows the colon
// is read as the port, so "1/x" fails as a number, while nothing after it is reported as a missing
// port. The brackets keep the colons of an IPv6 address apart from the one before its port.
INSTANTIATE_TEST_SUITE_P(
    Table, PortMapProblemWith,
    ::testing::Values(
        NameCase{"DevicePath", "/dev/ttyUSB0", ""}, NameCase{"PathWithEquals", "/tmp/a=b", ""},
        NameCase{"RawTcp", "tcp://serial-server:4001", ""},
        NameCase{"Rfc2217", "rfc2217://10.0.0.7:7000", ""},
        NameCase{"Ipv6", "tcp://[::1]:4001", ""},
        NameCase{"UnknownScheme", "udp://x:1",
                 "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
                 "modbus-tcp://HOST[:PORT] (got "
                 "'udp://x:1')"},
        NameCase{"NoPort", "tcp://h",
                 "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                 "modbus-tcp://HOST[:PORT] (got "
                 "'tcp://h')"},
        NameCase{"EmptyPort", "rfc2217://h:", "the server's port is missing (got 'rfc2217://h:')"},
        NameCase{"PortZero", "tcp://h:0",
                 "the port must be a whole number from 1 to 65535 (got 'tcp://h:0')"},
        NameCase{"PortTooBig", "tcp://h:65536",
                 "the port must be a whole number from 1 to 65535 (got 'tcp://h:65536')"},
        NameCase{"PathAfterPort", "tcp://h:1/x",
                 "the port must be a whole number from 1 to 65535 (got 'tcp://h:1/x')"},
        NameCase{"NoHost", "tcp://:1", "the server's host is missing (got 'tcp://:1')"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

} // namespace
} // namespace qv
