#pragma once

#include "bus_scanner.h"
#include "frm_main.h"

#include <QWidget>

#include <array>
#include <chrono>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qv {

// "总线扫描": finds the sensors on the bus. The user sets the address range and the rates
// (the window's rate checked at first) and starts the scan; each sensor found gets a row with
// its address, rate, wind speed and device information. A double click on a row makes that
// sensor the window's (frmMain::useSensor). Modal to the window while shown: the window's
// controls wait until the scan is over and the link is back.
class BusScanWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr std::array<int, 4> kRates{2400, 4800, 9600, 19200};
    enum Column { ColAddress, ColRate, ColWind, ColInfo, ColumnCount };

    BusScanWindow(frmMain& window, frmMain::MessageSink messages, QWidget* parent);
    ~BusScanWindow() override;

    // Starts the scan with the choices shown, or stops the one running (the button).
    void startOrStop();
    // Makes the sensor in `row` the window's; stops a running scan first.
    void useRow(int row);

    BusScanner& scanner() { return scanner_; }
    void setTurnaround(std::chrono::milliseconds t) { turnaround_ = t; }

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
    std::chrono::milliseconds turnaround_ = ScanPlan::kTurnaround;

    QSpinBox* spnFirst = nullptr;
    QSpinBox* spnLast = nullptr;
    std::array<QCheckBox*, kRates.size()> chkRates{};
    QPushButton* cmdScan = nullptr;
    QProgressBar* prgScan = nullptr;
    QTableWidget* tblSensors = nullptr;
    QLabel* lblState = nullptr;
};

} // namespace qv
