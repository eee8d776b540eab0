#pragma once

#include "frm_main_ui.h"
#include "message.h"
#include "paint_hold.h"
#include "port_map.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class QComboBox;
class QLabel;

namespace qv {

class LinkLoan;
class SerialLink;
struct PollInput;
struct Refusal;
struct Request;

// The tool's one window: the serial settings, the poll with its counters and texts, the
// address change and the hidden parameter panel, with every handler.
//
// Everything runs on this window's thread: clicks, the ticks of Timer2 and the communication
// events of MSComm1, each handler to its end before the next event is taken.
//
// Names: the window keeps the legacy names of its controls and handlers (the control txtValue(0),
// held as txtValue[0]; the handlers cmdChangeID_Click, MSComm1_OnComm; the values RecvMode,
// CommRate). A control's legacy name is its objectName, by which tests and users' scripts find
// it, and a handler is named after the control and the event it answers. New code, here and
// everywhere else, is Qt style: camelCase, functions named by what they do (useSensor,
// lendLink), one class a file.
class frmMain : public QWidget {
    Q_OBJECT

public:
    // A reply this quick comes only from a sensor that needs no line time: on a real line the
    // shortest exchange, 9 bytes out and 7 back at 19200 baud, takes 16 x 10 bits / 19200 baud
    // = 8.3 ms. While replies come this quick, a poll's tick is painted with its reply.
    static constexpr std::chrono::milliseconds kQuickReply{2};

    // Shows a message and returns when the user has closed it. The window's own sink opens a
    // modal message box; tests put a sink in its place that records without blocking.
    using MessageSink = std::function<void(const Message&)>;

    static constexpr std::string_view kTitle = FrmMainUi::kTitle;
    // The caption in the application's language: the window's and its messages' title.
    static QString title();

    // Builds the window and runs its load handler, which opens COM1 when it can: a local device
    // at once, a line on a server once the event loop runs (after the window is shown), so that
    // the window never waits for the network before it appears.
    explicit frmMain(const PortMap& ports, QWidget* parent = nullptr,
                     MessageSink messages = nullptr);
    ~frmMain() override;

    const FrmMainUi& controls() const { return ui; }
    SerialLink& serialLink() { return *MSComm1; }

    std::int16_t recvMode() const { return RecvMode; }
    std::int16_t replyLen() const { return ReplyLen; }
    std::int16_t commNum() const { return CommNum; }
    std::int16_t commRate() const { return CommRate; }
    std::int32_t recvCount() const { return RecvCount; }
    bool pollEnabled() const { return PollEnabled; }
    const QString& cmdText() const { return CmdText; }
    bool messageOpen() const { return messageOpen_; }

    // The settings string of CommRate: "9600,N,8,1".
    QString settingsString() const;

    // Lends the serial link to an extra that needs the line to itself (see LinkLoan); nothing
    // while it is lent already.
    std::unique_ptr<LinkLoan> lendLink();
    bool linkLent() const { return lent_; }

    // Makes a sensor found on the bus the one the window talks to: its address goes into
    // txtStationID and txtSetID(0), and its rate is chosen from the rate list as the user
    // chooses it (an open port is reopened at it). A rate the list does not hold is not chosen;
    // nothing at all while the link is lent.
    void useSensor(int address, int baud);

signals:
    // After a receive event has been handled: the bytes read (empty for other events).
    void replyHandled(const QByteArray& bytes);
    // After a request has gone to the port.
    void requestWritten(const QByteArray& frame);

private:
    friend struct frmMainProbe; // the tests' access to window-level values
    friend class LinkLoan;

    void connectSignals();
    void attachReceiveHandler();
    void Form_Load();

    // Port handlers.
    void cmdCom_Click();
    void Command1_Click();
    void Combo1_Click();
    void Combo2_Click();
    void openChosenPort();
    void OpenOnComm();
    void showPortDevices();
    void showConnectedAddress();
    void selectListItem(QComboBox* list, const QString& text, void (frmMain::*click)());

    // Sending.
    void inputReset();
    void sendPoll(const PollInput& input);
    void sendRequest(const Request& request);
    QString closedPortText() const;
    void raiseLamp(QLabel* image);
    void notePollReply();

    // Receiving.
    void MSComm1_OnComm();

    // Polling.
    void comDoOnce_Click();
    void cmdOneM_Click();
    void Timer2_Timer();
    void cmdStopOnce_Click();

    // Device configuration.
    void cmdChangeID_Click();
    void cmdReadAdd_Click();
    void cmdSet_Click(int index);
    void Command2_Click();

    void showMessage(const QString& text, const QString& title = QString(),
                     QMessageBox::Icon icon = QMessageBox::NoIcon);
    void showModalBox(const Message& message);
    // Shows the refusal's message and returns true; false when there is none.
    bool refused(const Refusal* refusal);

    FrmMainUi ui;
    const PortMap ports_;
    SerialLink* MSComm1 = nullptr;
    bool loading_ = false; // the load handler runs
    MessageSink messages_;
    bool messageOpen_ = false;
    QMetaObject::Connection receiveConnection_;
    bool lent_ = false;
    // A poll's tick and its reply are painted together when the reply comes at once.
    PaintHold* paintHold_ = nullptr;
    std::chrono::steady_clock::time_point pollWrittenAt_;
    bool pollAwaited_ = false;  // a poll went out and its reply has not been handled
    bool repliesQuick_ = false; // the last poll's reply came within kQuickReply

    std::int16_t RecvMode = 0;
    std::int16_t ReplyLen = 0;
    std::int16_t CommNum = 0;
    std::int16_t CommRate = 0;
    std::int32_t RecvCount = 0;
    bool PollEnabled = false;
    QString CmdText;
};

} // namespace qv
