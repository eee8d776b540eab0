#pragma once

#include "bus_scanner.h"
#include "frm_main.h"
#include "message.h"

#include <QWidget>

#include <array>
#include <chrono>

class QAction;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qv {

// "总线扫描": finds the sensors on the bus. The user sets the address range and the rates
// (the window's rate checked at first) and starts the scan; each sensor found gets a row with
// its address, rate, wind speed and device information; a device that answers with an exception
// shows the exception in place of the wind speed. A double click on a row makes that sensor the
// window's (frmMain::useSensor). Ctrl+A and Ctrl+C copy the table as tab-separated text, the
// column headers first, for a service report. Escape closes it, and stops a scan under way.
// Modal to the window while shown: the window's controls wait until the scan is over and the
// link is back.
class BusScanWindow : public QWidget {
    Q_OBJECT

public:
    // The rates offered, one check box each.
    static constexpr const std::array<int, 4>& kRates = kSensorRates;
    enum Column { ColAddress, ColRate, ColWind, ColInfo, ColumnCount };

    BusScanWindow(frmMain& window, frmMain::MessageSink messages, QWidget* parent);
    ~BusScanWindow() override;

    // Starts the scan with the choices shown, or stops the one running (the button).
    void startOrStop();
    // Makes the sensor in `row` the window's; stops a running scan first.
    void useRow(int row);

    // The selected rows as tab-separated text: a line of the column headers, then one line a
    // row, each ended by a line feed; what Ctrl+C puts on the clipboard.
    QString selectedText() const;
    // Puts selectedText() on the clipboard (Ctrl+C); nothing when no row is selected.
    void copySelection();

    BusScanner& scanner() { return scanner_; }
    // Time given to each reply beyond the scan's own wait (ScanPlan::allowance).
    void setAllowance(std::chrono::milliseconds allowance) { allowance_ = allowance; }

    QSpinBox* firstAddress() const { return spnFirst; }
    QSpinBox* lastAddress() const { return spnLast; }
    QCheckBox* rateBox(std::size_t i) const { return chkRates[i]; }
    QPushButton* scanButton() const { return cmdScan; }
    QProgressBar* progressBar() const { return prgScan; }
    QTableWidget* table() const { return tblSensors; }
    QLabel* stateLabel() const { return lblState; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void connectSignals();
    void showProgress(int done, int total);
    void addSensor(const FoundSensor& sensor);
    void scanFinished(bool completed);
    void showFailure(const Message& message);
    void showIdle();

    frmMain& window_;
    frmMain::MessageSink messages_;
    BusScanner scanner_;
    std::chrono::milliseconds allowance_{0};

    QSpinBox* spnFirst = nullptr;
    QSpinBox* spnLast = nullptr;
    std::array<QCheckBox*, kRates.size()> chkRates{};
    QPushButton* cmdScan = nullptr;
    QProgressBar* prgScan = nullptr;
    QTableWidget* tblSensors = nullptr;
    QLabel* lblState = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* closeAction_ = nullptr;
};

} // namespace qv
