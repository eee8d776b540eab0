#include "port_map.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PortMap, ComNIsTtySNMinusOneUnlessMapped) {
    PortMap ports;
    EXPECT_EQ(ports.device(1), "/dev/ttyS0");
    EXPECT_EQ(ports.device(25), "/dev/ttyS24");
    EXPECT_TRUE(ports.device(0).isEmpty());
    EXPECT_TRUE(ports.device(26).isEmpty());
    EXPECT_TRUE(ports.empty());

    ports.map(3, "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(ports.device(3), "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_TRUE(ports.isMapped(3));
    EXPECT_FALSE(ports.isMapped(2));
    EXPECT_EQ(ports.device(2), "/dev/ttyS1");
    EXPECT_FALSE(ports.empty());

    ports.map(26, "/dev/ttyUSB9");
    EXPECT_FALSE(ports.isMapped(26));
    EXPECT_TRUE(ports.device(26).isEmpty());

    // A device tree of its own (a test's) gives the unmapped numbers its own ttyS devices.
    const PortMap inTree(QStringLiteral("/tmp/tree/dev"));
    EXPECT_EQ(inTree.device(5), "/tmp/tree/dev/ttyS4");
}

// The port list's tool tips and --list-ports say the same: the device, and what is known of it.
TEST(PortMap, DescribesEachPortAndListsTheMappedOnesInOrder) {
    PortMap ports;
    ports.map(10, "/dev/ttyACM0");
    ports.map(2, "/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/ttyUSB0");
    ports.map(1, "/dev/ttyS0", "16550A");
    EXPECT_EQ(ports.describe(1), "/dev/ttyS0  (16550A)");
    EXPECT_EQ(ports.describe(2), "/dev/serial/by-id/usb-FTDI-if00-port0  (/dev/ttyUSB0)");
    EXPECT_EQ(ports.describe(10), "/dev/ttyACM0");
    EXPECT_EQ(ports.detail(10), "");
    EXPECT_EQ(ports.describe(3), "/dev/ttyS2"); // nothing maps it
    EXPECT_EQ(ports.describe(26), "");
    EXPECT_EQ(ports.listing(), "COM1  /dev/ttyS0  (16550A)\n"
                               "COM2  /dev/serial/by-id/usb-FTDI-if00-port0  (/dev/ttyUSB0)\n"
                               "COM10  /dev/ttyACM0\n");
    EXPECT_EQ(PortMap().listing(), "");
}

} // namespace
} // namespace qv
