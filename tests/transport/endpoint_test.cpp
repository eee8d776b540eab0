/*
 * Checks how the text that names a line, a server or a listener is taken apart and written back.
 * The tests are table-driven: a row struct holds an input and its expected outcome, a TEST_P body
 * runs once per row, and the row's name ends up in the test's name. Four suites go through
 * ParseEndpoint, which yields an endpoint or a problem text; accepted endpoints then go through
 * EndpointText, so reading and writing are held to each other. Passing EndpointUse::Listen changes
 * which ports and forms are taken. The last suite calls ReadHostPort directly and compares fault
 * codes instead of messages.
 */
#include "endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace qv::transport {
namespace {

// An input that must be accepted, with the parts it must give. Parts that do not apply hold empty
// values, and these are compared too: a device row expects host "" and port 0, a URL row expects
// device "". A parser that filled in both sides would fail.
struct GoodRow {
    const char* name;
    const char* where;
    Scheme scheme;
    const char* device;
    const char* host;
    std::uint16_t port;
    const char* hostPort; // as written back; "" for a device
};

class GoodEndpoints : public testing::TestWithParam<GoodRow> {};

// Reads the row's text, compares the four parts one by one, then writes the endpoint back and
// compares the text. A row therefore checks both directions.
TEST_P(GoodEndpoints, AreTakenApart) {
    const GoodRow& row = GetParam();
    const EndpointParse parse = ParseEndpoint(row.where);
    // A refusal ends the test here with its reason printed, since the parts are only worth
    // comparing after a successful parse.
    ASSERT_TRUE(parse.ok) << parse.problem;
    EXPECT_EQ(parse.endpoint.scheme, row.scheme);
    EXPECT_EQ(parse.endpoint.device, row.device);
    EXPECT_EQ(parse.endpoint.host, row.host);
    EXPECT_EQ(parse.endpoint.port, row.port);
    // A device has no host and port to join, so HostPort is checked for URLs alone.
    if (row.scheme != Scheme::Device) {
        EXPECT_EQ(HostPort(parse.endpoint), row.hostPort);
    }
    // Every row is written the way it is written back, a gateway's port then named.
    if (row.scheme == Scheme::ModbusTcp) {
        EXPECT_EQ(EndpointText(parse.endpoint), "modbus-tcp://" + std::string(row.hostPort));
    } else {
        // The text must survive the round trip unchanged. An input that is rewritten on the way,
        // such as a zero-padded address, would fail here and belongs in ZeroPaddedAddresses.
        EXPECT_EQ(EndpointText(parse.endpoint), row.where);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GoodEndpoints,
    testing::Values(
        GoodRow{"DevicePath", "/dev/ttyUSB0", Scheme::Device, "/dev/ttyUSB0", "", 0, ""},
        GoodRow{"RelativePath", "pts/3", Scheme::Device, "pts/3", "", 0, ""},
        GoodRow{"TcpName", "tcp://mast-7.example.net:4001", Scheme::Tcp, "", "mast-7.example.net",
                4001, "mast-7.example.net:4001"},
        GoodRow{"TcpIpv4", "tcp://127.0.0.1:502", Scheme::Tcp, "", "127.0.0.1", 502,
                "127.0.0.1:502"},
        GoodRow{"TcpIpv6", "tcp://[::1]:4001", Scheme::Tcp, "", "::1", 4001, "[::1]:4001"},
        GoodRow{"Ipv6WithZone", "tcp://[fe80::1%eth0]:4001", Scheme::Tcp, "", "fe80::1%eth0", 4001,
                "[fe80::1%eth0]:4001"},
        GoodRow{"Rfc2217", "rfc2217://localhost:4002", Scheme::Rfc2217, "", "localhost", 4002,
                "localhost:4002"},
        GoodRow{"HighestPort", "tcp://h:65535", Scheme::Tcp, "", "h", 65535, "h:65535"},
        // Names with letters stay names, even where they hold digits and dots.
        GoodRow{"NameOfDigitsAndLetters", "tcp://1e100.net:80", Scheme::Tcp, "", "1e100.net", 80,
                "1e100.net:80"},
        GoodRow{"NameLikeAnAddress", "tcp://10.0.0.1.example:80", Scheme::Tcp, "",
                "10.0.0.1.example", 80, "10.0.0.1.example:80"},
        GoodRow{"LowestAndHighestParts", "rfc2217://0.0.0.255:7", Scheme::Rfc2217, "", "0.0.0.255",
                7, "0.0.0.255:7"},
        GoodRow{"LowestPort", "tcp://h:1", Scheme::Tcp, "", "h", 1, "h:1"},
        // A MODBUS TCP gateway has its own port, 502, which may be left out.
        GoodRow{"GatewayOwnPort", "modbus-tcp://gw-3.example.net", Scheme::ModbusTcp, "",
                "gw-3.example.net", 502, "gw-3.example.net:502"},
        GoodRow{"GatewayOwnPortIpv6", "modbus-tcp://[::1]", Scheme::ModbusTcp, "", "::1", 502,
                "[::1]:502"},
        GoodRow{"GatewayPortNamed", "modbus-tcp://10.0.0.5:1502", Scheme::ModbusTcp, "", "10.0.0.5",
                1502, "10.0.0.5:1502"}),
    [](const testing::TestParamInfo<GoodRow>& info) { return std::string(info.param.name); });

// A dotted IPv4 address with zero-padded parts is the decimal address it shows (the resolver
// alone would read 010 as octal 8): named, shown and connected as that.
struct PaddedRow {
    const char* name;
    const char* where;
    // The host expected in the endpoint, with the padding gone.
    const char* host;
    const char* shown; // EndpointText
};

class ZeroPaddedAddresses : public testing::TestWithParam<PaddedRow> {};

// Runs the same text through both uses, so that a line and a listener given the same padded
// address cannot end up at different hosts.
TEST_P(ZeroPaddedAddresses, AreReadAsTheDecimalTheyShow) {
    const PaddedRow& row = GetParam();
    const EndpointParse parse = ParseEndpoint(row.where);
    ASSERT_TRUE(parse.ok) << parse.problem;
    EXPECT_EQ(parse.endpoint.host, row.host);
    EXPECT_EQ(EndpointText(parse.endpoint), row.shown);
    // A listener's address is read the same way.
    const EndpointParse listen = ParseEndpoint(row.where, EndpointUse::Listen);
    // The listener's parse is a second, separate result, so it needs its own check before its host
    // is read.
    ASSERT_TRUE(listen.ok) << listen.problem;
    EXPECT_EQ(listen.endpoint.host, row.host);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZeroPaddedAddresses,
                         testing::Values(PaddedRow{"FieldAddress", "tcp://192.168.001.010:4001",
                                                   "192.168.1.10", "tcp://192.168.1.10:4001"},
                                         PaddedRow{"Loopback", "tcp://127.000.000.010:4001",
                                                   "127.0.0.10", "tcp://127.0.0.10:4001"},
                                         PaddedRow{"EightAndNine", "rfc2217://010.008.009.099:2217",
                                                   "10.8.9.99", "rfc2217://10.8.9.99:2217"},
                                         PaddedRow{"LongPadding", "tcp://00000192.0168.0001.0010:1",
                                                   "192.168.1.10", "tcp://192.168.1.10:1"},
                                         PaddedRow{"Unpadded", "tcp://192.168.1.10:4001",
                                                   "192.168.1.10", "tcp://192.168.1.10:4001"}),
                         [](const testing::TestParamInfo<PaddedRow>& info) {
                             return std::string(info.param.name);
                         });

// An input that must be refused. The problem is compared as a whole, including the closing "(got
// '...')" that quotes the input, so a change of wording in the parser has to be repeated in these
// rows.
struct BadRow {
    const char* name;
    const char* where;
    const char* problem;
};

class BadEndpoints : public testing::TestWithParam<BadRow> {};

// Neither check stops the test, so a wrongly accepted input also shows what its problem text was.
TEST_P(BadEndpoints, AreRefusedWithTheirReason) {
    const BadRow& row = GetParam();
    const EndpointParse parse = ParseEndpoint(row.where);
    EXPECT_FALSE(parse.ok);
    EXPECT_EQ(parse.problem, row.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadEndpoints,
    testing::Values(
        BadRow{"Empty", "", "no device is named (got '')"},
        BadRow{"UnknownScheme", "udp://h:1",
               "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
               "modbus-tcp://HOST[:PORT] (got "
               "'udp://h:1')"},
        BadRow{"SchemeInUpperCase", "TCP://h:1",
               "a line must be a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
               "modbus-tcp://HOST[:PORT] (got "
               "'TCP://h:1')"},
        BadRow{"NoPort", "tcp://host",
               "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
               "modbus-tcp://HOST[:PORT] (got "
               "'tcp://host')"},
        BadRow{"EmptyPort", "tcp://host:", "the server's port is missing (got 'tcp://host:')"},
        BadRow{"GatewayEmptyPort",
               "modbus-tcp://gw:", "the server's port is missing (got 'modbus-tcp://gw:')"},
        BadRow{"GatewayNoHost", "modbus-tcp://",
               "the server's host is missing (got 'modbus-tcp://')"},
        BadRow{"GatewayPortZero", "modbus-tcp://gw:0",
               "the port must be a whole number from 1 to 65535 (got 'modbus-tcp://gw:0')"},
        BadRow{"GatewayPath", "modbus-tcp://gw:502/1",
               "the port must be a whole number from 1 to 65535 (got 'modbus-tcp://gw:502/1')"},
        BadRow{"NoHost", "tcp://:4001", "the server's host is missing (got 'tcp://:4001')"},
        BadRow{"PortZero", "tcp://h:0",
               "the port must be a whole number from 1 to 65535 (got 'tcp://h:0')"},
        BadRow{"PortTooHigh", "tcp://h:65536",
               "the port must be a whole number from 1 to 65535 (got 'tcp://h:65536')"},
        BadRow{"PortSigned", "tcp://h:+80",
               "the port must be a whole number from 1 to 65535 (got 'tcp://h:+80')"},
        BadRow{"PathAfterPort", "tcp://h:80/x",
               "the port must be a whole number from 1 to 65535 (got 'tcp://h:80/x')"},
        BadRow{"HugePort", "tcp://h:99999999999999999999",
               "the port must be a whole number from 1 to 65535 (got "
               "'tcp://h:99999999999999999999')"},
        BadRow{"BareIpv6", "tcp://::1:4001",
               "the host must be a name or an address (write an IPv6 address in brackets: "
               "[::1]) (got 'tcp://::1:4001')"},
        BadRow{"UnclosedIpv6", "tcp://[::1:4001",
               "an IPv6 address must be closed with ']' (got 'tcp://[::1:4001')"},
        BadRow{"NotIpv6", "tcp://[host]:4001",
               "the IPv6 address is not one (got 'tcp://[host]:4001')"},
        BadRow{"ColonsThatAreNoAddress", "tcp://[:::]:4001",
               "the IPv6 address is not one (got 'tcp://[:::]:4001')"},
        BadRow{"NothingAfterIpv6", "tcp://[::1]",
               "the server's port is missing (got 'tcp://[::1]')"},
        BadRow{"ShellInHost", "tcp://h;rm -rf ~:80",
               "the host must be a name or an address (write an IPv6 address in brackets: "
               "[::1]) (got 'tcp://h;rm -rf ~:80')"},
        // What the resolver reads as an address a person does not.
        BadRow{"TwoParts", "tcp://127.1:4001",
               "an IPv4 address has four parts, not 2: write an IPv4 address as four numbers "
               "from 0 to 255 (192.168.1.10) (got 'tcp://127.1:4001')"},
        BadRow{"ThreeParts", "tcp://10.0.1:4001",
               "an IPv4 address has four parts, not 3: write an IPv4 address as four numbers "
               "from 0 to 255 (192.168.1.10) (got 'tcp://10.0.1:4001')"},
        BadRow{"FiveParts", "tcp://1.2.3.4.5:4001",
               "an IPv4 address has four parts, not 5: write an IPv4 address as four numbers "
               "from 0 to 255 (192.168.1.10) (got 'tcp://1.2.3.4.5:4001')"},
        BadRow{"Hexadecimal", "tcp://0x7f.0.0.1:4001",
               "hexadecimal parts are not taken in an address: write an IPv4 address as four "
               "numbers from 0 to 255 (192.168.1.10) (got 'tcp://0x7f.0.0.1:4001')"},
        BadRow{"LoneHexadecimal", "tcp://0X7F000001:4001",
               "hexadecimal parts are not taken in an address: write an IPv4 address as four "
               "numbers from 0 to 255 (192.168.1.10) (got 'tcp://0X7F000001:4001')"},
        BadRow{"LoneNumber", "tcp://2130706433:4001",
               "a lone number is not taken for an address: write an IPv4 address as four "
               "numbers from 0 to 255 (192.168.1.10) (got 'tcp://2130706433:4001')"},
        BadRow{"PartAbove255", "tcp://192.168.1.256:4001",
               "each part of an IPv4 address must be a number from 0 to 255 (got "
               "'tcp://192.168.1.256:4001')"},
        BadRow{"HugePart", "tcp://1.2.3.99999999999999999999:4001",
               "each part of an IPv4 address must be a number from 0 to 255 (got "
               "'tcp://1.2.3.99999999999999999999:4001')"},
        BadRow{"EmptyPart", "tcp://1..2.3:4001",
               "each part of an IPv4 address must be a number from 0 to 255 (got "
               "'tcp://1..2.3:4001')"},
        BadRow{"TrailingDot", "tcp://1.2.3.4.:4001",
               "an IPv4 address has four parts, not 5: write an IPv4 address as four numbers "
               "from 0 to 255 (192.168.1.10) (got 'tcp://1.2.3.4.:4001')"},
        BadRow{"UserInfo", "tcp://user@h:80",
               "the host must be a name or an address (write an IPv6 address in brackets: "
               "[::1]) (got 'tcp://user@h:80')"}),
    [](const testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

// Where a server of the line listens: the same URLs, port 0 for any free port, never a device.
struct ListenRow {
    const char* name;
    // Also the text expected back when the row is accepted, so an accepted row must be written in
    // its final form, with the port named and no padding.
    const char* where;
    bool ok;
    std::uint16_t port;  // when ok
    const char* problem; // when refused
};

class ListenEndpoints : public testing::TestWithParam<ListenRow> {};

// Port 0 must be kept as 0 in the endpoint and in the text; it is not replaced while parsing. One
// row type serves both outcomes, with the flag choosing which of port and problem is compared.
TEST_P(ListenEndpoints, TakeOnlyUrlsAndPortZero) {
    const ListenRow& row = GetParam();
    const EndpointParse parse = ParseEndpoint(row.where, EndpointUse::Listen);
    // Guards both directions: past this line the parse and the row agree, so each branch below
    // reads a result of the right kind.
    ASSERT_EQ(parse.ok, row.ok) << parse.problem;
    if (row.ok) {
        EXPECT_EQ(parse.endpoint.port, row.port);
        EXPECT_EQ(EndpointText(parse.endpoint), row.where);
    } else {
        EXPECT_EQ(parse.problem, row.problem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenEndpoints,
    testing::Values(
        ListenRow{"AnyFreePort", "tcp://127.0.0.1:0", true, 0, ""},
        ListenRow{"AnyFreePortIpv6", "rfc2217://[::1]:0", true, 0, ""},
        ListenRow{"GivenPort", "rfc2217://localhost:4002", true, 4002, ""},
        ListenRow{"GatewayAnyFreePort", "modbus-tcp://127.0.0.1:0", true, 0, ""},
        ListenRow{"DevicePath", "/dev/ttyUSB0", false, 0,
                  "a listener must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                  "modbus-tcp://HOST[:PORT] (got "
                  "'/dev/ttyUSB0')"},
        ListenRow{"UnknownScheme", "udp://x:1", false, 0,
                  "a listener must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                  "modbus-tcp://HOST[:PORT] (got "
                  "'udp://x:1')"},
        ListenRow{"NoPort", "tcp://h", false, 0,
                  "a server must be named as tcp://HOST:PORT, rfc2217://HOST:PORT or "
                  "modbus-tcp://HOST[:PORT] (got "
                  "'tcp://h')"},
        ListenRow{"PortTooHigh", "tcp://h:65536", false, 0,
                  "the port must be a whole number from 0 to 65535 (got 'tcp://h:65536')"},
        ListenRow{"OctalLookingShortForm", "tcp://127.01:0", false, 0,
                  "an IPv4 address has four parts, not 2: write an IPv4 address as four numbers "
                  "from 0 to 255 (192.168.1.10) (got 'tcp://127.01:0')"},
        ListenRow{"PortNegative", "tcp://h:-1", false, 0,
                  "the port must be a whole number from 0 to 65535 (got 'tcp://h:-1')"}),
    [](const testing::TestParamInfo<ListenRow>& info) { return std::string(info.param.name); });

// The host and port of every URL of the tool, the line's and the broker's, by one rule.
struct HostPortRow {
    const char* name;
    // Owned strings, not pointers as in the other rows, because some rows build their text at run
    // time, such as std::string(254, 'a') + ":1"; a pointer into that temporary would dangle.
    std::string authority;
    HostPortFault fault;
    std::string host = {};
    // Empty means that no port was written. That is distinct from a port of 0 and from a default,
    // which ReadHostPort does not fill in.
    std::optional<std::uint16_t> port = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const HostPortRow& row, std::ostream* out) {
    *out << row.name;
}

class HostPorts : public testing::TestWithParam<HostPortRow> {};

// Compares the fault first. Host and port are compared only for a reading without fault, which is
// why the faulty rows leave both at their defaults.
TEST_P(HostPorts, AreReadByOneRule) {
    const HostPortRow& row = GetParam();
    // With 1 as the second argument the rows expect "h:0" to be a bad port and "[fe80::1%eth0]:1"
    // to be taken.
    const HostPortReading reading = ReadHostPort(row.authority, 1);
    EXPECT_EQ(reading.fault, row.fault);
    if (row.fault == HostPortFault::None) {
        EXPECT_EQ(reading.host, row.host);
        // Comparing optionals also compares whether there is a value: "broker" must give no port
        // at all, not 0.
        EXPECT_EQ(reading.port, row.port);
    }
}

// The two long names sit on either side of the limit: 253 characters are taken, 254 are refused
// with the same fault as forbidden characters. "h:" is a fault while "h" alone would not be, since
// a colon promises a port. The name with a non-ASCII letter is spelt as UTF-8 bytes so that the
// test does not depend on the source file's encoding.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostPorts,
    testing::Values(
        HostPortRow{"NameAndPort", "mast-7.example.net:4002", HostPortFault::None,
                    "mast-7.example.net", 4002},
        HostPortRow{"NameWithoutPort", "broker", HostPortFault::None, "broker"},
        HostPortRow{"Ipv6WithPort", "[fe80::1%eth0]:1", HostPortFault::None, "fe80::1%eth0", 1},
        HostPortRow{"Ipv6WithoutPort", "[::1]", HostPortFault::None, "::1"},
        HostPortRow{"ZeroPadding", "010.000.000.001:65535", HostPortFault::None, "10.0.0.1", 65535},
        HostPortRow{"UnclosedIpv6", "[::1:4001", HostPortFault::UnclosedIpv6},
        HostPortRow{"NoIpv6InBrackets", "[1]:4001", HostPortFault::NotIpv6},
        HostPortRow{"AfterIpv6", "[::1]x", HostPortFault::AfterIpv6},
        HostPortRow{"NoHost", ":4001", HostPortFault::MissingHost},
        HostPortRow{"Empty", "", HostPortFault::MissingHost},
        HostPortRow{"Ipv6WithoutBrackets", "::1:4001", HostPortFault::HostCharacters},
        HostPortRow{"NotAscii", "m\xC3\xA4st:4001", HostPortFault::HostCharacters},
        HostPortRow{"LongerThanDnsCarries", std::string(254, 'a') + ":1",
                    HostPortFault::HostCharacters},
        HostPortRow{"LongestDnsCarries", std::string(253, 'a') + ":1", HostPortFault::None,
                    std::string(253, 'a'), 1},
        HostPortRow{"ShortIpv4", "127.1:4001", HostPortFault::HostAsTyped},
        HostPortRow{"ColonWithoutPort", "h:", HostPortFault::EmptyPort},
        HostPortRow{"PortZero", "h:0", HostPortFault::BadPort},
        HostPortRow{"PortSigned", "h:+1", HostPortFault::BadPort},
        HostPortRow{"PortBeyond", "h:65536", HostPortFault::BadPort},
        HostPortRow{"PortOverflowing", "h:99999999999999999999", HostPortFault::BadPort}),
    [](const testing::TestParamInfo<HostPortRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::transport
