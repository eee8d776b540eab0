/*
 * Puts a window around a BusScanner. The button turns the chosen addresses and rates into a
 * ScanPlan, and the scanner's signals then drive the display: progress moves the bar, each sensor
 * found adds a row, and the end of the scan writes a summary and unlocks the controls. Rows keep
 * address and rate as numbers beside their text, so that a double click can hand them to the main
 * window. Closing the window or choosing a row stops the scanner first.
 */
#include "bus_scan_window.h"

#include "link_frames.h"
#include "reply_decoder.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace qv {
BusScanWindow::BusScanWindow(frmMain& window, frmMain::MessageSink messages, QWidget* parent)
    : QWidget(parent, Qt::Window), window_(window), messages_(std::move(messages)),
      scanner_(window) {
    setWindowModality(Qt::WindowModal);
    // The widgets must exist before connectSignals and showIdle use them; showIdle also gives the
    // scan button its first caption, which buildUi leaves empty.
    buildUi();
    connectSignals();
    showIdle();
}

BusScanWindow::~BusScanWindow() = default;

void BusScanWindow::buildUi() {
    setWindowTitle(tr("总线扫描"));
    auto* range = new QHBoxLayout;
    spnFirst = new QSpinBox(this);
    spnLast = new QSpinBox(this);
    for (QSpinBox* box : {spnFirst, spnLast}) {
        box->setRange(kFirstBusAddress, kLastBusAddress);
    }
    spnFirst->setValue(kFirstBusAddress);
    spnLast->setValue(kLastBusAddress);
    range->addWidget(new QLabel(tr("地址从"), this));
    range->addWidget(spnFirst);
    range->addWidget(new QLabel(tr("到"), this));
    range->addWidget(spnLast);
    range->addStretch();

    auto* rates = new QHBoxLayout;
    rates->addWidget(new QLabel(tr("波特率"), this));
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        chkRates[i] = new QCheckBox(QString::number(kRates[i]), this);
        // If the window's rate is not among those offered, no box starts checked and startOrStop
        // asks for one.
        chkRates[i]->setChecked(kRates[i] == window_.commRate());
        rates->addWidget(chkRates[i]);
    }
    rates->addStretch();

    cmdScan = new QPushButton(this);
    prgScan = new QProgressBar(this);
    auto* run = new QHBoxLayout;
    run->addWidget(cmdScan);
    run->addWidget(prgScan, 1);

    lblState = new QLabel(this);
    lblState->setWordWrap(true);

    tblSensors = new QTableWidget(0, ColumnCount, this);
    tblSensors->setHorizontalHeaderLabels({tr("地址"), tr("波特率"), tr("风速"), tr("设备信息")});
    tblSensors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblSensors->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected (Ctrl+A all) and copied (Ctrl+C).
    tblSensors->setSelectionMode(QAbstractItemView::ExtendedSelection);
    copyAction_ = new QAction(this);
    copyAction_->setShortcut(QKeySequence::Copy);
    // Limits Ctrl+C to the time the table has the focus, so that the address boxes keep their own
    // copying.
    copyAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tblSensors->addAction(copyAction_);
    // Escape closes the window as it closes a dialog; a scan under way stops (closeEvent).
    closeAction_ = new QAction(this);
    closeAction_->setShortcut(QKeySequence::Cancel);
    closeAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(closeAction_);
    tblSensors->verticalHeader()->hide();
    tblSensors->horizontalHeader()->setStretchLastSection(true);
    tblSensors->setToolTip(tr("双击一行以使用该传感器"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addLayout(rates);
    layout->addLayout(run);
    layout->addWidget(lblState);
    layout->addWidget(tblSensors, 1);
    resize(460, 360);
}

void BusScanWindow::connectSignals() {
    connect(cmdScan, &QPushButton::clicked, this, &BusScanWindow::startOrStop);
    connect(tblSensors, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { useRow(row); });
    connect(copyAction_, &QAction::triggered, this, &BusScanWindow::copySelection);
    connect(closeAction_, &QAction::triggered, this, &BusScanWindow::close);
    connect(&scanner_, &BusScanner::progress, this, &BusScanWindow::showProgress);
    connect(&scanner_, &BusScanner::sensorFound, this, &BusScanWindow::addSensor);
    connect(&scanner_, &BusScanner::finished, this, &BusScanWindow::scanFinished);
    connect(&scanner_, &BusScanner::failed, this, &BusScanWindow::showFailure);
}

void BusScanWindow::startOrStop() {
    // The scanner's state decides what the button does, not its caption. Stopping emits finished,
    // and scanFinished then resets the controls.
    if (scanner_.running()) {
        scanner_.stop();
        return;
    }
    ScanPlan plan;
    plan.first = spnFirst->value();
    plan.last = spnLast->value();
    // With a zero allowance the scanner uses the link's own reply allowance.
    plan.allowance = allowance_;
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        if (chkRates[i]->isChecked()) {
            plan.rates.push_back(kRates[i]);
        }
    }
    if (plan.rates.empty()) {
        showFailure(Message{tr("请选择波特率"), QString::fromUtf8(frmMain::kTitle)});
        return;
    }
    // Each box accepts the full range on its own, so the order is checked here. Equal values are
    // fine and scan a single address.
    if (plan.first > plan.last) {
        showFailure(Message{tr("起始地址不能大于结束地址"), QString::fromUtf8(frmMain::kTitle)});
        return;
    }
    // Cleared before the start because start() already carries out its first step before it
    // returns. A start that is refused therefore leaves the table empty.
    tblSensors->setRowCount(0);
    // False also covers a scan that ended within start() itself. The scanner reports such failures
    // through its failed signal where it has a message, so only the controls are reset here.
    if (!scanner_.start(plan)) {
        showIdle();
        return;
    }
    // From here until showIdle the address range and rates are locked, so the choices shown stay
    // those of the running scan.
    cmdScan->setText(tr("停止扫描"));
    for (QWidget* w : {static_cast<QWidget*>(spnFirst), static_cast<QWidget*>(spnLast)}) {
        w->setEnabled(false);
    }
    for (QCheckBox* box : chkRates) {
        box->setEnabled(false);
    }
}

void BusScanWindow::showProgress(int done, int total) {
    prgScan->setRange(0, total);
    prgScan->setValue(done);
    // The bar is updated regardless, but the text names the address being asked, which means
    // something only during a scan.
    if (!scanner_.running()) {
        return;
    }
    QString text =
        tr("正在扫描：%1 波特，地址 %2").arg(scanner_.currentRate()).arg(scanner_.currentAddress());
    // The label is rewritten whole at each progress signal, so this notice has to be added again
    // each time.
    if (scanner_.stoppedCycle()) {
        text += QLatin1Char('\n') + tr("循环轮询已停止");
    }
    lblState->setText(text);
}

void BusScanWindow::addSensor(const FoundSensor& sensor) {
    const int row = tblSensors->rowCount();
    tblSensors->insertRow(row);
    // An exception takes the place of the wind speed; a value that yields no text leaves the cell
    // empty.
    const QString wind =
        sensor.exception ? ExceptionName(*sensor.exception)
                         : QString::fromStdString(
                               ValueSlotText(0, sensor.wind, QLocale().decimalPoint().toStdString())
                                   .value_or(""));
    const QString info = sensor.info ? QString::fromStdString(*sensor.info) : tr("（无回复）");
    const QString texts[ColumnCount] = {QString::number(sensor.address),
                                        QString::number(sensor.baud), wind, info};
    for (int col = 0; col < ColumnCount; ++col) {
        auto* item = new QTableWidgetItem(texts[col]);
        // Stores plain numbers for useRow, so that it need not parse the cell text: a sensor at
        // address 5 and 9600 baud keeps 5 in the address column and 9600 in the other three.
        item->setData(Qt::UserRole, col == ColAddress ? sensor.address : sensor.baud);
        // The table takes ownership of the item.
        tblSensors->setItem(row, col, item);
    }
}

QString BusScanWindow::selectedText() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tblSensors->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    if (rows.empty()) {
        return {};
    }
    // The selection model need not list rows from top to bottom; sorting makes the copy follow the
    // table whatever order they were clicked in.
    std::sort(rows.begin(), rows.end());
    QStringList header;
    for (int col = 0; col < ColumnCount; ++col) {
        header << tblSensors->horizontalHeaderItem(col)->text();
    }
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const int row : rows) {
        QStringList cells;
        for (int col = 0; col < ColumnCount; ++col) {
            const QTableWidgetItem* item = tblSensors->item(row, col);
            // A missing item becomes an empty cell, which keeps the later columns under their
            // headers.
            cells << (item != nullptr ? item->text() : QString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void BusScanWindow::copySelection() {
    const QString text = selectedText();
    // With no row selected the clipboard keeps what it held.
    if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

// completed is false both for a scan the user stopped and for one that failed. The scanner emits
// finished before failed, so this summary is already in place when a failure message is shown.
void BusScanWindow::scanFinished(bool completed) {
    const int found = static_cast<int>(scanner_.found().size());
    QString text = completed ? tr("扫描结束，找到 %1 个传感器").arg(found)
                             : tr("扫描已停止，找到 %1 个传感器").arg(found);
    if (scanner_.garbledReplies() > 0) {
        text += QLatin1Char('\n') +
                tr("%1 个无效回复（干扰或地址冲突）").arg(scanner_.garbledReplies());
    }
    if (scanner_.stoppedCycle()) {
        text += QLatin1Char('\n') + tr("循环轮询已停止");
    }
    showIdle();
    lblState->setText(text);
}

// Undoes the locking done in startOrStop and leaves the table and the state label alone, so
// results stay readable after a scan.
void BusScanWindow::showIdle() {
    cmdScan->setText(tr("开始扫描"));
    for (QWidget* w : {static_cast<QWidget*>(spnFirst), static_cast<QWidget*>(spnLast)}) {
        w->setEnabled(true);
    }
    for (QCheckBox* box : chkRates) {
        box->setEnabled(true);
    }
}

// Takes the scanner's failures as well as the checks in startOrStop, so both reach the user
// through the same sink.
void BusScanWindow::showFailure(const Message& message) {
    messages_(message);
}

void BusScanWindow::useRow(int row) {
    const QTableWidgetItem* address = tblSensors->item(row, ColAddress);
    const QTableWidgetItem* rate = tblSensors->item(row, ColRate);
    if (address == nullptr || rate == nullptr) {
        return;
    }
    // Stopping gives the borrowed link back before the window is told to use the sensor. It runs
    // scanFinished on the way, which removes no rows, so both item pointers remain valid.
    scanner_.stop();
    window_.useSensor(address->data(Qt::UserRole).toInt(), rate->data(Qt::UserRole).toInt());
}

void BusScanWindow::closeEvent(QCloseEvent* event) {
    // Does nothing when no scan is running; otherwise the link is back with the main window before
    // this one closes.
    scanner_.stop();
    QWidget::closeEvent(event);
}

} // namespace qv
