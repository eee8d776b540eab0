// The window on the machine's own numbering of its ports: a USB adapter is reached without any
// option, and each item of the port list names the device it opens.

#include "fake_device_tree.h"
#include "port_discovery.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QPushButton>

namespace qv::test {
namespace {

const std::string kFtdi = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// A laptop's tree: the kernel's placeholder ttyS ports, none of them real, and one adapter,
// ttyUSB0, which is a pseudo-terminal here.
TEST(PortNumbering, TheWindowReachesTheAdapterAsCom1WithoutAnOption) {
    Pty pty;
    FakeDeviceTree tree;
    for (int n = 0; n < 4; ++n) {
        tree.builtIn(n, "0\n");
    }
    tree.ttyOn("ttyUSB0", pty.slavePath());
    tree.byId(kFtdi, "ttyUSB0");

    frmMain window(PortDiscovery(QString::fromStdString(tree.root())).numbering(), nullptr,
                   [](const Message&) {});
    ASSERT_TRUE(window.serialLink().PortOpen());
    EXPECT_EQ(window.serialLink().deviceName(),
              QString::fromStdString(tree.path("dev/serial/by-id/" + kFtdi)));
    window.controls().comDoOnce->click();
    EXPECT_EQ(ReadSent(pty, 9), (Bytes{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00}));
}

TEST(PortNumbering, EachItemOfThePortListNamesItsDeviceAsItsToolTip) {
    PortMap ports(QStringLiteral("/nonexistent/qv2716e-test/dev"));
    ports.map(1, QStringLiteral("/nonexistent/qv2716e-test/dev/ttyS0"), QStringLiteral("16550A"));
    ports.map(2, QStringLiteral("/nonexistent/qv2716e-test/dev/serial/by-id/usb-FTDI-if00-port0"),
              QStringLiteral("/dev/ttyUSB0"));
    ports.map(25, QStringLiteral("/nonexistent/qv2716e-test/ttyACM0"));
    frmMain window(ports, nullptr, [](const Message&) {});

    const QComboBox* list = window.controls().Combo1;
    ASSERT_EQ(list->count(), 25);
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_EQ(list->itemText(i).toStdString(), "COM" + std::to_string(i + 1));
        EXPECT_EQ(list->itemData(i, Qt::ToolTipRole).toString().toStdString(),
                  ports.describe(i + 1).toStdString());
    }
    EXPECT_EQ(list->itemData(0, Qt::ToolTipRole).toString(),
              "/nonexistent/qv2716e-test/dev/ttyS0  (16550A)");
    EXPECT_EQ(list->itemData(1, Qt::ToolTipRole).toString(),
              "/nonexistent/qv2716e-test/dev/serial/by-id/usb-FTDI-if00-port0  (/dev/ttyUSB0)");
    EXPECT_EQ(list->itemData(2, Qt::ToolTipRole).toString(), "/nonexistent/qv2716e-test/dev/ttyS2");
    EXPECT_EQ(list->itemData(24, Qt::ToolTipRole).toString(), "/nonexistent/qv2716e-test/ttyACM0");
}

} // namespace
} // namespace qv::test
