// The automatic numbering of the ports, on fake device trees made in a temporary folder: the
// machine's own ports never take part.

#include "fake_device_tree.h"
#include "port_discovery.h"
#include "port_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace qv {
namespace {

using test::FakeDeviceTree;

// The tree's root folder as a QString, the form PortDiscovery takes. It also goes in front of each
// expected path that starts with a slash.
QString Root(const FakeDeviceTree& tree) {
    return QString::fromStdString(tree.root());
}

// Takes a path without a leading slash, such as "dev/ttyS4", and gives the absolute path inside
// the fake tree.
QString PathIn(const FakeDeviceTree& tree, const std::string& relative) {
    return QString::fromStdString(tree.path(relative));
}

// A port as the numbering should find it, written as on a real machine ("/dev/ttyS0"); a
// detail that is a path lies in the tree as well.
struct Found {
    // Always starts with a slash in the table, so InTree() moves it into the tree.
    std::string device;
    // A UART name such as "16550A", the kernel's device behind a stable name, or empty for an
    // adapter without one.
    std::string detail;
};

// One row of the table: make() fills an empty tree, and expected holds the COM numbers the
// numbering must map. A number absent from expected must stay unmapped, so an empty map means that
// nothing at all may be found.
struct DiscoveryCase {
    const char* name;
    std::function<void(const FakeDeviceTree&)> make;
    std::map<int, Found> expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages; without it, it would dump the struct's raw bytes.
void PrintTo(const DiscoveryCase& row, std::ostream* out) {
    *out << row.name;
}

// The leading slash decides: "/dev/ttyUSB0" gets the tree's root in front, while "16550A" and an
// empty detail come back unchanged.
QString InTree(const FakeDeviceTree& tree, const std::string& path) {
    return path.starts_with('/') ? Root(tree) + QString::fromStdString(path)
                                 : QString::fromStdString(path);
}

class Numbering : public ::testing::TestWithParam<DiscoveryCase> {};

// Walks through the whole range of COM numbers, not just the expected ones, so a port mapped to a
// number too many fails as surely as a missing one.
TEST_P(Numbering, Row) {
    const DiscoveryCase& row = GetParam();
    const FakeDeviceTree tree;
    row.make(tree);
    const PortMap ports = PortDiscovery(Root(tree)).numbering();
    for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
        const auto it = row.expected.find(n);
        // Stops the row at the first number whose mapping is wrong, since the comparisons below
        // mean something only when both sides agree on whether it is mapped.
        ASSERT_EQ(ports.isMapped(n), it != row.expected.end())
            << "COM" << n << " " << ports.device(n).toStdString();
        if (it != row.expected.end()) {
            EXPECT_EQ(ports.device(n), InTree(tree, it->second.device)) << "COM" << n;
            EXPECT_EQ(ports.detail(n), InTree(tree, it->second.detail)) << "COM" << n;
        } else {
            // A number nothing takes opens the tree's own ttyS(n-1), never the machine's.
            EXPECT_EQ(ports.device(n), PathIn(tree, "dev/ttyS" + std::to_string(n - 1)));
            EXPECT_TRUE(ports.detail(n).isEmpty());
        }
    }
}

// The order of these names matters to the rows below: after the common "usb-", Arduino sorts
// before FTDI and FTDI before Prolific.
const std::string kFtdi = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
const std::string kProlific = "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
const std::string kArduino = "usb-Arduino__www.arduino.cc__0043_95735353032351F0B0B2-if00";

INSTANTIATE_TEST_SUITE_P(
    Table, Numbering,
    ::testing::Values(
        DiscoveryCase{"NothingAtAll", [](const FakeDeviceTree&) {}, {}},
        DiscoveryCase{"BuiltInPortsWithAKnownUartKeepTheirNumbers",
                      [](const FakeDeviceTree& t) {
                          // Type 0 marks a placeholder, so COM2 stays open. The ports after it do
                          // not move up: ttyS2 remains COM3.
                          t.builtIn(0, "4\n");
                          t.builtIn(1, "0\n");
                          t.builtIn(2, "14\n");
                      },
                      {{1, {"/dev/ttyS0", "16550A"}}, {3, {"/dev/ttyS2", "NS16550A"}}}},
        DiscoveryCase{"UartTypeWithoutAName",
                      [](const FakeDeviceTree& t) { t.builtIn(4, "99\n"); },
                      {{5, {"/dev/ttyS4", "UART type 99"}}}},
        DiscoveryCase{"UnreadableTypesAreUnknown",
                      [](const FakeDeviceTree& t) {
                          // Text, an empty file, a negative number and a missing file each leave
                          // their COM number unmapped.
                          t.builtIn(0, "abc\n");
                          t.builtIn(1, "");
                          t.builtIn(2, "-4\n");
                          t.tty("ttyS3"); // no type file at all
                      },
                      {}},
        DiscoveryCase{"AdapterTakesTheLowestFreeNumber",
                      [](const FakeDeviceTree& t) {
                          // The placeholder ttyS1 leaves a gap between COM1 and COM3, and the
                          // adapter fills it as COM2 instead of following the last built-in port
                          // as COM4.
                          t.builtIn(0, "4\n");
                          t.builtIn(1, "0\n");
                          t.builtIn(2, "4\n");
                          t.tty("ttyUSB0");
                          t.byId(kFtdi, "ttyUSB0");
                      },
                      {{1, {"/dev/ttyS0", "16550A"}},
                       {2, {"/dev/serial/by-id/" + kFtdi, "/dev/ttyUSB0"}},
                       {3, {"/dev/ttyS2", "16550A"}}}},
        // A laptop: the kernel lists placeholder ttyS ports, none of them real.
        DiscoveryCase{"AdapterIsCom1WhenNoBuiltInPortExists",
                      [](const FakeDeviceTree& t) {
                          for (int n = 0; n < 4; ++n) {
                              t.builtIn(n, "0\n");
                          }
                          t.tty("ttyACM0");
                          t.byId(kArduino, "ttyACM0");
                      },
                      {{1, {"/dev/serial/by-id/" + kArduino, "/dev/ttyACM0"}}}},
        // Plugged in the other order, the kernel numbers them the other way round; their
        // stable names, and so their COM numbers, stay.
        DiscoveryCase{"AdaptersInTheOrderOfTheirStableNames",
                      [](const FakeDeviceTree& t) {
                          // The names are linked against the kernel's order: the FTDI name sorts
                          // first and so takes COM1, although it leads to ttyUSB1.
                          t.tty("ttyUSB0");
                          t.tty("ttyUSB1");
                          t.byId(kProlific, "ttyUSB0");
                          t.byId(kFtdi, "ttyUSB1");
                      },
                      {{1, {"/dev/serial/by-id/" + kFtdi, "/dev/ttyUSB1"}},
                       {2, {"/dev/serial/by-id/" + kProlific, "/dev/ttyUSB0"}}}},
        DiscoveryCase{"StableNameOfAnAdapterThatIsGone",
                      [](const FakeDeviceTree& t) { t.byId(kFtdi, "ttyUSB3"); },
                      {}},
        DiscoveryCase{"TwoNamesForOneAdapterTakeOneNumber",
                      [](const FakeDeviceTree& t) {
                          // The name that sorts later is added first, so the row also shows that
                          // the FTDI name wins by sorting and not by when it was made.
                          t.tty("ttyUSB0");
                          t.byId(kProlific, "ttyUSB0");
                          t.byId(kFtdi, "ttyUSB0");
                      },
                      {{1, {"/dev/serial/by-id/" + kFtdi, "/dev/ttyUSB0"}}}},
        // A stable name for a built-in port does not give it a second number.
        DiscoveryCase{"StableNameOfABuiltInPort",
                      [](const FakeDeviceTree& t) {
                          // COM1 keeps the ttyS path and the UART name as its detail, not the
                          // stable name, and COM2 stays unmapped.
                          t.builtIn(0, "4\n");
                          t.byId("pci-serial0", "ttyS0");
                      },
                      {{1, {"/dev/ttyS0", "16550A"}}}},
        // Without udev there are no stable names: the adapters follow the named ones, in the
        // order of the kernel's numbers.
        DiscoveryCase{"AdaptersWithoutAStableNameComeLast",
                      [](const FakeDeviceTree& t) {
                          t.builtIn(0, "4\n");
                          // Listed out of order on purpose. The numbers compare as numbers: as
                          // text, ttyUSB10 would come before ttyUSB2. ttyUSB3 goes ahead of the
                          // others through its stable name and is not mapped a second time.
                          for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyUSB3"}) {
                              t.tty(name);
                          }
                          t.byId(kFtdi, "ttyUSB3");
                      },
                      {{1, {"/dev/ttyS0", "16550A"}},
                       {2, {"/dev/serial/by-id/" + kFtdi, "/dev/ttyUSB3"}},
                       {3, {"/dev/ttyACM0", ""}},
                       {4, {"/dev/ttyUSB2", ""}},
                       {5, {"/dev/ttyUSB10", ""}}}},
        DiscoveryCase{"OtherTtysAreNoPorts",
                      [](const FakeDeviceTree& t) {
                          // Names that come close to a port's: a known prefix without a number,
                          // one followed by a letter, and other devices that merely begin with
                          // tty.
                          for (const char* name : {"tty0", "console", "ptmx", "ttyS", "ttySx",
                                                   "ttyUSB", "ttyprintk"}) {
                              t.tty(name);
                          }
                      },
                      {}},
        DiscoveryCase{
            "BuiltInPortBeyondCom25", [](const FakeDeviceTree& t) { t.builtIn(25, "4\n"); }, {}},
        DiscoveryCase{"NoNumberLeftForAnAdapter",
                      [](const FakeDeviceTree& t) {
                          // ttyS0 to ttyS23 take COM1 to COM24, which leaves COM25 alone for two
                          // adapters. The FTDI name sorts first and gets it; the other adapter is
                          // left out without disturbing the rest.
                          for (int n = 0; n < 24; ++n) {
                              t.builtIn(n, "4\n");
                          }
                          t.tty("ttyUSB0");
                          t.tty("ttyUSB1");
                          t.byId(kFtdi, "ttyUSB0");
                          t.byId(kProlific, "ttyUSB1");
                      },
                      [] {
                          // A lambda called on the spot, because a braced list cannot hold the
                          // loop that fills in the 24 built-in ports.
                          std::map<int, Found> all;
                          for (int n = 1; n <= 24; ++n) {
                              all[n] = {"/dev/ttyS" + std::to_string(n - 1), "16550A"};
                          }
                          all[25] = {"/dev/serial/by-id/" + kFtdi, "/dev/ttyUSB0"};
                          return all;
                      }()}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

// Any --port turns the automatic numbering off: the user's map holds as given, and the numbers
// it leaves open stay /dev/ttyS(n-1), even where an adapter is present.
TEST(PortsInForce, TheUsersMapWhenThereIsOneTheNumberingOtherwise) {
    // Left to the automatic numbering, this tree maps COM1 to ttyS0 and COM2 to the adapter, so
    // finding both unmapped below shows that the user's map shut it out.
    const FakeDeviceTree tree;
    tree.builtIn(0, "4\n");
    tree.tty("ttyUSB0");
    tree.byId(kFtdi, "ttyUSB0");
    const PortDiscovery discovery(Root(tree));

    // An empty map stands for no --port at all, so the numbering applies.
    const PortMap automatic = discovery.inForce(PortMap());
    EXPECT_EQ(automatic.device(2), PathIn(tree, "dev/serial/by-id/" + kFtdi));

    PortMap given;
    given.map(3, QStringLiteral("/dev/ttyACM7"));
    const PortMap mapped = discovery.inForce(given);
    EXPECT_EQ(mapped.device(3), "/dev/ttyACM7");
    EXPECT_FALSE(mapped.isMapped(1));
    EXPECT_FALSE(mapped.isMapped(2));
    // The open number follows the user's map, which was made without a device folder of its own,
    // so the path is under /dev and not in the tree.
    EXPECT_EQ(mapped.device(2), "/dev/ttyS1");
    EXPECT_EQ(mapped.listing(), "COM3  /dev/ttyACM7\n");
}

} // namespace
} // namespace qv
