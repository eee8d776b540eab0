// Sending requests: the poll and the common procedure of the other four requests.

#include "frm_main.h"

#include "input_checks.h"
#include "requests.h"
#include "serial_link.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace qv {

namespace {
const char* const kPortClosed =
    QT_TRANSLATE_NOOP("qv::frmMain", "打开串口出错，请确定串口是否已被占用");
const char* const kServerLost = QT_TRANSLATE_NOOP("qv::frmMain", "与串口服务器的连接已断开：%1");

QByteArray ToBytes(const Request& request) {
    return QByteArray(reinterpret_cast<const char*>(request.frame.data()),
                      static_cast<qsizetype>(request.frame.size()));
}
} // namespace

// Discards what the serial input holds and stops receive events while a request is prepared.
// Input reads every byte, as bytes, so the control's input length and mode need no step here.
void frmMain::inputReset() {
    MSComm1->setInBufferCount(0);
    MSComm1->setRThreshold(0);
}

// The poll: with the port closed it reports once and stops the cycle's polls; otherwise the
// nine bytes go out (the eight-byte request and a trailing 0x00 the sensor expects) and only
// the first eight are shown. A serial step that fails is passed over.
void frmMain::sendPoll(const PollInput& input) {
    if (!MSComm1->PortOpen()) {
        // The message comes first; the lamp turns red and the cycle's polls stop once the user
        // has closed it. Ticks that fall due meanwhile do nothing while a message is open.
        showMessage(closedPortText());
        raiseLamp(ui.imgNotConnected);
        PollEnabled = false;
        return;
    }
    raiseLamp(ui.ImgYellow);
    inputReset();
    const Request request = PollRequest(input.station, input.function, input.start, input.count);
    ReplyLen = request.threshold;
    MSComm1->setRThreshold(ReplyLen);
    RecvMode = request.recvMode;
    const QByteArray frame = ToBytes(request);
    if (MSComm1->Output(frame)) {
        pollWrittenAt_ = std::chrono::steady_clock::now();
        pollAwaited_ = true;
        // The tick's changes (counter, yellow lamp, cleared reply box) would be painted while
        // the reply is on its way and again once it is in: painted once, after the reply, they
        // cost one pass. The hold lasts kQuickReply at most, so on a real line, where no reply
        // is that quick, the tick is painted as before.
        if (repliesQuick_) {
            paintHold_->hold();
        }
        emit requestWritten(frame);
    }
    CmdText = QString::fromStdString(request.text());
    // A cycle sends the same request again and again; rebuilding the box's document for an
    // unchanged text costs a layout on every tick.
    if (ui.txtCommand->toPlainText() != CmdText) {
        ui.txtCommand->setPlainText(CmdText);
    }
}

// Why the port is closed, as the poll reports it. A server that went away is no program holding
// the port: the user is told that the connection was lost, and the link's words say which and
// how. A local device that went away keeps the message of a port that cannot be had.
QString frmMain::closedPortText() const {
    const QString lost = MSComm1->lostReason();
    if (!lost.isEmpty() && MSComm1->opensOverTheNetwork()) {
        return tr(kServerLost).arg(lost);
    }
    return tr(kPortClosed);
}

// The address change, address read, parameter write and device information: the text is shown
// and the receive mode armed even with the port closed; only an open port gets the frame.
void frmMain::sendRequest(const Request& request) {
    pollAwaited_ = false;
    RecvMode = request.recvMode;
    CmdText.clear();
    ui.txtState->clear();
    inputReset();
    CmdText = QString::fromStdString(request.text());
    if (request.recvMode == recv_mode::kAddressChange) {
        ReplyLen = request.threshold;
        MSComm1->setRThreshold(ReplyLen);
    } else {
        MSComm1->setRThreshold(request.threshold);
    }
    ui.txtCommand->setPlainText(CmdText);
    if (!MSComm1->PortOpen()) {
        raiseLamp(ui.imgNotConnected);
        return;
    }
    raiseLamp(ui.imgConnected);
    const QByteArray frame = ToBytes(request);
    if (!MSComm1->Output(frame)) {
        // Unlike the poll, a configuration request that did not reach the line is reported: the
        // user would otherwise wait for a change that never happens.
        showMessage(tr("串口发送数据出错：%1").arg(MSComm1->errorString()));
        return;
    }
    emit requestWritten(frame);
}

} // namespace qv
