// Polling: the single poll, the cycle and its timer, and the two counters.

#include "frm_main.h"

#include "input_checks.h"
#include "number_input.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <variant>

namespace qv {

namespace {
constexpr qint64 kLastCycle = 65535; // the tick sets a cycle count beyond this back to 0

qint64 Count(const QLabel* label) {
    return label->text().toLongLong();
}
} // namespace

void frmMain::comDoOnce_Click() {
    CmdText.clear();
    const std::string station = ui.txtStationID->text().toStdString();
    const std::string function = ui.txtFunID->text().toStdString();
    const std::string start = ui.txtStartID->text().toStdString();
    const std::string length = ui.txtDataLength->text().toStdString();
    const Checked<PollInput> checked = CheckPollInput({station, function, start, length});
    if (refused(std::get_if<Refusal>(&checked))) {
        return;
    }
    PollEnabled = true;
    ui.txtState->clear();
    const qint64 cycle = Count(ui.lblCounter) + 1;
    ui.lblCounter->setText(QString::number(cycle));
    // Hold back while more events came in than polls went out since the cycle began.
    if (Count(ui.lblErrCounter) > cycle) {
        return;
    }
    sendPoll(std::get<PollInput>(checked));
}

void frmMain::cmdOneM_Click() {
    ui.lblCounter->setText(QStringLiteral("1"));
    ui.lblErrCounter->setText(QStringLiteral("1"));
    RecvCount = 1;
    const Checked<int> period = CheckPeriod(ui.txtTimerSet->text().toStdString());
    if (refused(std::get_if<Refusal>(&period))) {
        return;
    }
    PollEnabled = true;
    ui.Timer2->setInterval(std::get<int>(period));
    ui.Timer2->start();
}

void frmMain::Timer2_Timer() {
    // A tick that falls due while a message is open does nothing, so messages never stack.
    if (messageOpen_) {
        return;
    }
    if (!IsNumber(ui.txtDataLength->text().toStdString())) {
        ui.txtDataLength->setText(QStringLiteral("1"));
    }
    if (Count(ui.lblCounter) > kLastCycle) {
        ui.lblCounter->setText(QStringLiteral("0"));
        // The receive count starts again with the cycle count; left standing, it would hold
        // every poll back until the cycle count had caught up with it, for hours on end.
        RecvCount = 0;
        ui.lblErrCounter->setText(QStringLiteral("0"));
    }
    if (PollEnabled) {
        comDoOnce_Click();
    }
}

void frmMain::cmdStopOnce_Click() {
    ui.Timer2->stop();
}

} // namespace qv
