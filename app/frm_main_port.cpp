// The port handlers: open and close buttons, port list and rate list.

#include "frm_main.h"

#include "serial_link.h"

#include <QComboBox>
#include <QLabel>

namespace qv {

namespace {
const char* const kOpenFailed = QT_TRANSLATE_NOOP("qv::frmMain", "串口已打开或被占用！");
const char* const kOpenFailedTitle = QT_TRANSLATE_NOOP("qv::frmMain", "出错提示");
const char* const kChoosePort = QT_TRANSLATE_NOOP("qv::frmMain", "请选择端口");
const char* const kConnectedTo = QT_TRANSLATE_NOOP("qv::frmMain", "已连接到 %1");
} // namespace

// Each item of the port list names, as its tool tip, the device it opens and what the machine
// says of it: with the automatic numbering, COM3 may be a USB adapter, and the technician needs
// to see which. The items' texts stay "COM1" to "COM25".
void frmMain::showPortDevices() {
    for (int i = 0; i < ui.Combo1->count(); ++i) {
        ui.Combo1->setItemData(i, ports_.describe(i + 1), Qt::ToolTipRole);
    }
}

// A server's name may stand for several addresses, and only one of them was reached: while its
// port is open, the item names that address too, so that the technician sees which machine
// answered. Closed, every item says again only what it opens.
void frmMain::showConnectedAddress() {
    showPortDevices();
    const QString address = MSComm1->connectedAddress();
    const int item = MSComm1->CommPort() - 1;
    if (address.isEmpty() || item < 0 || item >= ui.Combo1->count()) {
        return;
    }
    ui.Combo1->setItemData(
        item,
        QStringLiteral("%1  (%2)").arg(ports_.describe(item + 1), tr(kConnectedTo).arg(address)),
        Qt::ToolTipRole);
}

// Opens the port, or closes and reopens it when it is open. Any failure ends in one report.
void frmMain::cmdCom_Click() {
    const bool ok = [this] {
        if (!MSComm1->PortOpen()) {
            if (!MSComm1->setSettings(settingsString())) {
                return false;
            }
            raiseLamp(ui.imgConnected);
            return MSComm1->setPortOpen(true);
        }
        raiseLamp(ui.imgConnected);
        return MSComm1->setPortOpen(false) && MSComm1->setPortOpen(true);
    }();
    if (!ok) {
        raiseLamp(ui.imgNotConnected);
        showMessage(tr(kOpenFailed), tr(kOpenFailedTitle), QMessageBox::Warning);
    }
}

void frmMain::Command1_Click() {
    raiseLamp(ui.imgNotConnected);
    if (MSComm1->PortOpen()) {
        MSComm1->setPortOpen(false);
    }
}

// Chooses the port and opens it. A step that fails is passed over: a port that cannot be
// opened stays closed without a message, and the next request reports it.
void frmMain::Combo1_Click() {
    if (MSComm1->PortOpen()) {
        MSComm1->setPortOpen(false);
    }
    if (ui.Combo1->currentIndex() == -1) {
        showMessage(tr(kChoosePort));
        return;
    }
    MSComm1->setCommPort(ui.Combo1->currentIndex() + 1);
    CommNum = static_cast<std::int16_t>(MSComm1->CommPort());
    MSComm1->setSettings(settingsString());
    if (MSComm1->PortOpen()) {
        return;
    }
    // At start-up a line on a server waits until the event loop runs, so that the window is
    // shown first: its open may take the whole bound of the network, which the user would
    // otherwise spend looking at nothing. A local device opens at once, as it always did.
    if (loading_ && MSComm1->opensOverTheNetwork()) {
        QMetaObject::invokeMethod(this, &frmMain::openChosenPort, Qt::QueuedConnection);
        return;
    }
    openChosenPort();
}

// Opens the chosen port with the thresholds of the window's receive handler.
void frmMain::openChosenPort() {
    if (MSComm1->PortOpen()) {
        return;
    }
    MSComm1->setPortOpen(true);
    OpenOnComm();
    PollEnabled = true;
}

// A receive event for every byte; Input reads them as bytes whatever the mode.
void frmMain::OpenOnComm() {
    MSComm1->setRThreshold(1);
}

// Chooses the rate; an open port is reopened at it with the thresholds in force.
void frmMain::Combo2_Click() {
    bool ok = false;
    const int rate = ui.Combo2->itemText(ui.Combo2->currentIndex()).toInt(&ok);
    if (ok && rate > 0 && rate <= 32767) {
        CommRate = static_cast<std::int16_t>(rate);
    }
    if (MSComm1->PortOpen()) {
        MSComm1->setPortOpen(false);
        MSComm1->setSettings(settingsString());
        MSComm1->setPortOpen(true);
    } else {
        MSComm1->setSettings(settingsString());
    }
}

} // namespace qv
