// The communication event: count, read, dump, decode by receive mode, green lamp.

#include "frm_main.h"

#include "hex_text.h"
#include "reply_decoder.h"
#include "serial_link.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>

#include <limits>
#include <span>

namespace qv {

namespace {

QLineEdit* Target(const FrmMainUi& ui, const BoxUpdate& u) {
    switch (u.box) {
    case Box::Value:
        return ui.txtValue.at(static_cast<std::size_t>(u.index));
    case Box::SetID:
        return ui.txtSetID.at(static_cast<std::size_t>(u.index));
    case Box::StationID:
        return ui.txtStationID;
    case Box::Type:
        return ui.TXTtype;
    }
    return nullptr;
}

void Apply(const FrmMainUi& ui, const BoxUpdate& u) {
    QLineEdit* box = Target(ui, u);
    if (u.kind == BoxUpdate::Kind::Text) {
        box->setText(QString::fromStdString(u.text));
        return;
    }
    // Setting an unchanged palette would still send a change event through the box each reply.
    if (box->palette().color(QPalette::Text) == QColor(Qt::black)) {
        return;
    }
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, Qt::black);
    box->setPalette(palette);
}

} // namespace

void frmMain::MSComm1_OnComm() {
    if (RecvCount < std::numeric_limits<std::int32_t>::max()) {
        ++RecvCount;
    }
    ui.lblErrCounter->setText(QString::number(RecvCount));
    if (MSComm1->CommEvent() != comm_event::kReceive) {
        emit replyHandled({});
        paintHold_->release();
        return;
    }
    const QByteArray input = MSComm1->Input();
    MSComm1->setInBufferCount(0);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                              static_cast<std::size_t>(input.size()));
    ui.txtState->setPlainText(QString::fromStdString(ReplyDump(bytes)));
    const QString separator = QLocale().decimalPoint();
    for (const BoxUpdate& update : DecodeReply(RecvMode, bytes, ui.txtStartID->text().toStdString(),
                                               separator.toStdString())) {
        Apply(ui, update);
    }
    raiseLamp(ui.imgConnected);
    emit replyHandled(input);
    notePollReply();
}

// How quick the poll's reply was decides whether the next tick's paint waits for its reply.
void frmMain::notePollReply() {
    if (pollAwaited_) {
        pollAwaited_ = false;
        repliesQuick_ = std::chrono::steady_clock::now() - pollWrittenAt_ < kQuickReply;
    }
    paintHold_->release();
}

} // namespace qv
