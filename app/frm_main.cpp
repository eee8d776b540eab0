#include "frm_main.h"

#include "input_checks.h"
#include "link_loan.h"
#include "list_choice.h"
#include "sensor_facts.h"
#include "serial_link.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace qv {

frmMain::frmMain(const PortMap& ports, QWidget* parent, MessageSink messages)
    : QWidget(parent), ports_(ports), MSComm1(new SerialLink(ports, this)),
      messages_(std::move(messages)), paintHold_(new PaintHold(this, kQuickReply)) {
    ui.setupUi(this);
    showPortDevices();
    if (!messages_) {
        messages_ = [this](const Message& m) { showModalBox(m); };
    }
    connectSignals();
    Form_Load();
}

frmMain::~frmMain() = default;

// Every signal of the window meets its handler here. Lists raise their click handler when the
// user chooses an item from the open list (typing into a list changes only its text); start-up
// selects items through selectListItem, which runs it as well.
void frmMain::connectSignals() {
    connect(ui.cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    connect(ui.Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(new ListChoice(ui.Combo1), &ListChoice::chosen, this, &frmMain::Combo1_Click);
    connect(new ListChoice(ui.Combo2), &ListChoice::chosen, this, &frmMain::Combo2_Click);
    attachReceiveHandler();
    connect(MSComm1, &SerialLink::openEnded, this, &frmMain::showConnectedAddress);
    connect(MSComm1, &SerialLink::closed, this, &frmMain::showConnectedAddress);
    connect(paintHold_, &PaintHold::expired, this, [this] { repliesQuick_ = false; });
    connect(ui.comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(ui.cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(ui.cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    connect(ui.Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    connect(ui.cmdChangeID, &QPushButton::clicked, this, &frmMain::cmdChangeID_Click);
    connect(ui.cmdReadAdd, &QPushButton::clicked, this, &frmMain::cmdReadAdd_Click);
    for (int i = 0; i < static_cast<int>(ui.cmdSet.size()); ++i) {
        connect(ui.cmdSet[static_cast<std::size_t>(i)], &QPushButton::clicked, this,
                [this, i] { cmdSet_Click(i); });
    }
    connect(ui.Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
}

// The receive handler, on its own so that a loan of the link can detach it and attach it again.
void frmMain::attachReceiveHandler() {
    receiveConnection_ = connect(MSComm1, &SerialLink::OnComm, this, &frmMain::MSComm1_OnComm);
}

// The load handler: the rate list, the first input values, the serial control's settings,
// then "9600" and "COM1" selected, which opens COM1 when it can. Nothing here reports a failure.
void frmMain::Form_Load() {
    loading_ = true;
    ui.txtStationID->setText(QStringLiteral("2"));
    ui.Combo2->clear();
    for (const int rate : kSensorRates) {
        ui.Combo2->addItem(QString::number(rate));
    }
    CommNum = 1;
    ui.txtDataLength->setText(QStringLiteral("1"));
    ui.txtStationID->setText(QStringLiteral("2"));
    CommRate = kFactoryRate;
    selectListItem(ui.Combo2, QString::number(kFactoryRate), &frmMain::Combo2_Click);
    // Port 1, nothing received kept, a receive event for every byte. The control's input length
    // and mode (everything, as bytes) and its transmit side (nothing waits on a closed port, no
    // transmit events) stand as they always do, with no step of their own.
    MSComm1->setCommPort(1);
    MSComm1->setInBufferCount(0);
    MSComm1->setRThreshold(1);
    MSComm1->setSettings(settingsString());
    selectListItem(ui.Combo1, QStringLiteral("COM") + QString::number(CommNum),
                   &frmMain::Combo1_Click);
    PollEnabled = true;
    loading_ = false;
}

// Selects the first of the list's first 24 items whose text matches and runs the list's click
// handler, as a choice by the user would.
void frmMain::selectListItem(QComboBox* list, const QString& text, void (frmMain::*click)()) {
    constexpr int kSearched = 24;
    for (int i = 0; i < kSearched && i < list->count(); ++i) {
        if (list->itemText(i) == text) {
            list->setCurrentIndex(i);
            (this->*click)();
            return;
        }
    }
}

QString frmMain::settingsString() const {
    return QString::number(CommRate) + QStringLiteral(",N,8,1");
}

QString frmMain::title() {
    return FrmMainUi::tr(FrmMainUi::kTitle);
}

void frmMain::raiseLamp(QLabel* image) {
    image->raise();
}

void frmMain::showMessage(const QString& text, const QString& title, QMessageBox::Icon icon) {
    // One message at a time: a handler that would show another while one is open (a tick that
    // fell due meanwhile) shows nothing.
    if (messageOpen_) {
        return;
    }
    messageOpen_ = true;
    messages_(Message{text, title.isEmpty() ? frmMain::title() : title, icon});
    messageOpen_ = false;
}

bool frmMain::refused(const Refusal* refusal) {
    if (refusal == nullptr) {
        return false;
    }
    // The window words the core's refusals in Chinese, its source language; each is looked up in
    // the application's language.
    const std::string text(refusal->message());
    showMessage(QCoreApplication::translate(message::kContext, text.c_str()));
    return true;
}

void frmMain::showModalBox(const Message& message) {
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace qv
