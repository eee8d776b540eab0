/*
 * Builds the data log's window and turns its two buttons into signals; it opens and writes no file
 * itself. The start button leads through a file dialog to startRequested, the stop button straight
 * to stopRequested. A click alone changes nothing on display: the labels' state and the stop
 * button are set in showState.
 */
#include "data_log_window.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

DataLogWindow::DataLogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    buildUi();
    connectSignals();
    // Begins as not logging, so that the stop button is disabled and both labels have their text
    // from the outset.
    showState(false, QString(), 0);
}

DataLogWindow::~DataLogWindow() = default;

void DataLogWindow::buildUi() {
    setWindowTitle(tr("数据记录"));
    lblFile = new QLabel(this);
    lblFile->setMinimumWidth(360);
    lblFile->setWordWrap(true);
    lblFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblState = new QLabel(this);
    cmdStart = new QPushButton(tr("开始记录…"), this);
    cmdStop = new QPushButton(tr("停止记录"), this);
    auto* form = new QFormLayout;
    form->addRow(tr("记录文件"), lblFile);
    form->addRow(tr("记录状态"), lblState);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdStart);
    buttons->addWidget(cmdStop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void DataLogWindow::connectSignals() {
    connect(cmdStart, &QPushButton::clicked, this, &DataLogWindow::startClicked);
    connect(cmdStop, &QPushButton::clicked, this, &DataLogWindow::stopRequested);
}

void DataLogWindow::showState(bool active, const QString& path, long long lines) {
    lblFile->setText(path.isEmpty() ? tr("未选择") : QDir::toNativeSeparators(path));
    lblState->setText(active ? tr("正在记录，已写入 %1 行").arg(lines) : tr("未记录"));
    // Only the stop button follows the state; the start button stays enabled, so another file can
    // be chosen while a log runs.
    cmdStop->setEnabled(active);
}

// An existing file is appended to, so choosing one is no reason to warn of overwriting it.
void DataLogWindow::startClicked() {
    const QString path = QFileDialog::getSaveFileName(this, tr("数据记录"), tr("风速数据记录.csv"),
                                                      tr("CSV 文件 (*.csv);;所有文件 (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog gives an empty path, and then nothing is asked for.
    if (!path.isEmpty()) {
        emit startRequested(path);
    }
}

} // namespace qv
