#include "serial_link.h"

#include "hang_up_watch.h"
#include "line_gone.h"
#include "line_settings.h"
#include "line_setup.h"
#include "tty_claim.h"

#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qv {
namespace {

constexpr int kIoFailuresBeforeLoss = 16;

} // namespace

struct SerialLink::Private {
    Private(SerialLink* link, PortMap map);

    void connectPort();

    bool open();
    void close();

    void readIncoming();
    void updateWakeCount();
    void takeHeldBytes();
    void noteBytesWritten();
    void handlePortError(QSerialPort::SerialPortError error);
    void beginLoss(const QString& why);
    void loseDevice();

    void postDelivery();
    void deliverNext();
    int takeNextEvent();
    bool hasPendingEvent() const;
    void dropPendingEvents();

    QString portLabel() const;
    QString wentAwayText() const;

    SerialLink* const q;
    const PortMap ports;
    QSerialPort* const port; // children of q, so that they live on q's thread
    HangUpWatch* const watch;

    int commPort = 1;
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings settings;
    QByteArray inBuffer;
    int inputLen = 0;
    int inputMode = 0;
    int rThreshold = 0;
    int sThreshold = 0;
    QString error;

    // The event being delivered, and the ones noted but not yet delivered.
    int commEvent = comm_event::kNone;
    bool rxOverPending = false;
    bool receivePending = false;
    bool sendPending = false;
    bool sendArmed = false; // an Output left SThreshold or more bytes waiting
    bool deliveryPosted = false;
    bool delivering = false;
    bool lossPosted = false;
    int ioFailures = 0; // read and write failures since a byte last moved
    int wakeCount = 0;  // the driver's count of bytes that wakes the event loop; 0: not set
};

SerialLink::Private::Private(SerialLink* link, PortMap map)
    : q(link), ports(std::move(map)), port(new QSerialPort(link)), watch(new HangUpWatch(link)) {
    settings.applyTo(*port);
}

void SerialLink::Private::connectPort() {
    QObject::connect(port, &QSerialPort::readyRead, q, [this] { readIncoming(); });
    QObject::connect(port, &QSerialPort::bytesWritten, q, [this] { noteBytesWritten(); });
    QObject::connect(
        port, &QSerialPort::errorOccurred, q,
        [this](QSerialPort::SerialPortError portError) { handlePortError(portError); });
    QObject::connect(watch, &HangUpWatch::hungUp, q, [this] { beginLoss(wentAwayText()); });
}

QString SerialLink::Private::portLabel() const {
    return QStringLiteral("COM%1 (%2)").arg(commPort).arg(ports.device(commPort));
}

QString SerialLink::Private::wentAwayText() const {
    return QString::fromStdString(tty::WentAwayText(ports.device(commPort).toStdString()));
}

bool SerialLink::Private::open() {
    if (port->isOpen()) {
        error = QStringLiteral("%1 is already open").arg(portLabel());
        return false;
    }
    const QString device = ports.device(commPort);
    // Asked before QSerialPort opens the device: as it opens and closes, it sets and clears the
    // terminal's exclusive mode without asking, which a program running as root would do to a
    // device that another program holds. An exclusive mode that a holder which died left behind
    // holds nothing (see tty::ClaimExclusive): the device is taken over.
    const tty::Hold hold = tty::HoldOn(device.toStdString());
    if (hold != tty::Hold::Free) {
        error = QStringLiteral("%1 cannot be opened: %2")
                    .arg(portLabel(),
                         QString::fromStdString(tty::HoldText(hold, device.toStdString())));
        return false;
    }
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("%1 cannot be opened: %2").arg(portLabel(), port->errorString());
        port->clearError();
        return false;
    }
    // The claim puts the terminal in exclusive mode, which keeps out every program that opens
    // the device later without root's rights, and takes the lock, which keeps out root as well.
    const tty::Claim claim = tty::ClaimExclusive(port->handle());
    if (claim != tty::Claim::Exclusive) {
        const QString why = claim == tty::Claim::InUse
                                ? QString::fromStdString(tty::InUseText(device.toStdString()))
                                : QString::fromLocal8Bit(std::strerror(errno));
        port->close();
        port->clearError();
        error = QStringLiteral("%1 cannot be opened: %2").arg(portLabel(), why);
        return false;
    }
    tty::RequestLowLatency(port->handle());
    wakeCount = 0;
    updateWakeCount();
    watch->watch(port->handle());
    lossPosted = false;
    ioFailures = 0;
    return true;
}

void SerialLink::Private::close() {
    watch->stop();
    if (port->isOpen()) {
        tty::ReleaseExclusive(port->handle());
        port->close();
    }
    port->clearError();
    inBuffer.clear();
    dropPendingEvents();
}

void SerialLink::Private::readIncoming() {
    const QByteArray bytes = port->readAll();
    if (bytes.isEmpty()) {
        return;
    }
    ioFailures = 0;
    // Bytes beyond the buffer's size are dropped, so that a device that never stops sending
    // cannot grow the buffer without bound.
    const qsizetype room = kInBufferSize - inBuffer.size();
    if (bytes.size() > room) {
        inBuffer.append(bytes.first(room));
        rxOverPending = true;
    } else {
        inBuffer.append(bytes);
    }
    if (rThreshold > 0 && inBuffer.size() >= rThreshold) {
        receivePending = true;
    }
    if (hasPendingEvent()) {
        postDelivery();
    } else {
        // Still short of the threshold: the driver holds the rest until it is all there.
        updateWakeCount();
    }
}

// A reply paced over the line would otherwise wake the event loop once for every byte, and each
// wake-up costs more than reading the byte. Nothing but the receive event waits for the bytes,
// so the driver is told to hold them until the ones that reach the receive threshold are there;
// once the threshold is reached and the buffer not emptied, every further byte wakes the loop
// again. Without a threshold nothing waits, and the count in force stays: the window sets the
// threshold to 0 and back to the same length for every poll, and each change is a system call.
void SerialLink::Private::updateWakeCount() {
    if (!port->isOpen()) {
        wakeCount = 0;
        return;
    }
    int want = wakeCount > 0 ? wakeCount : 1;
    if (rThreshold > 0) {
        const qsizetype missing = rThreshold - inBuffer.size() - port->bytesAvailable();
        want = static_cast<int>(std::clamp<qsizetype>(missing, 1, tty::kMaxWakeCount));
    }
    if (want != wakeCount && tty::SetWakeCount(port->handle(), want)) {
        wakeCount = want;
    }
}

// Reads at once what the driver holds back below the wake count, so that the buffer, and with it
// InBufferCount and Input, has every byte received so far, as when each byte was read on arrival.
void SerialLink::Private::takeHeldBytes() {
    if (!port->isOpen() || tty::PendingInput(port->handle()) == 0) {
        return;
    }
    // Held back, the bytes do not make the line readable; with a count of 1 they do.
    if (wakeCount != 1 && tty::SetWakeCount(port->handle(), 1)) {
        wakeCount = 1;
    }
    port->waitForReadyRead(0); // reads them through readIncoming, as the event loop would
}

void SerialLink::Private::noteBytesWritten() {
    ioFailures = 0;
    if (sendArmed && sThreshold > 0 && port->bytesToWrite() < sThreshold) {
        sendArmed = false;
        sendPending = true;
        postDelivery();
    }
}

void SerialLink::Private::handlePortError(QSerialPort::SerialPortError portError) {
    if (portError == QSerialPort::NoError || !port->isOpen() || lossPosted) {
        return;
    }
    if (portError != QSerialPort::ResourceError && portError != QSerialPort::ReadError &&
        portError != QSerialPort::WriteError) {
        return;
    }
    // A device that went away leaves its line hung up. The error code alone does not tell:
    // QSerialPort takes a read that finds nothing (a hung-up line, or bytes that an input reset
    // discarded after the event loop saw them) for a failure and names it after whatever errno
    // was left over, so a live line can show a "resource error" and a dead one a "read error".
    if (tty::IsHungUp(port->handle())) {
        beginLoss(wentAwayText());
        return;
    }
    // A line that fails again and again without one byte moving is taken for lost as well,
    // rather than polled for ever.
    if (++ioFailures >= kIoFailuresBeforeLoss) {
        beginLoss(port->errorString());
        return;
    }
    port->clearError();
    if (portError == QSerialPort::ResourceError) {
        // QSerialPort stops reading after a resource error; the line is up, so it reads on.
        port->setReadBufferSize(port->readBufferSize());
    }
}

void SerialLink::Private::beginLoss(const QString& why) {
    if (lossPosted || !port->isOpen()) {
        return;
    }
    lossPosted = true;
    error = QStringLiteral("%1 was lost: %2").arg(portLabel(), why);
    dropPendingEvents();
    // Closed from the event loop: the loss may be reported from inside QSerialPort's own
    // notification, whose notifier closing deletes.
    QMetaObject::invokeMethod(
        q, [this] { loseDevice(); }, Qt::QueuedConnection);
}

void SerialLink::Private::loseDevice() {
    close();
    emit q->deviceLost();
}

void SerialLink::Private::postDelivery() {
    if (!deliveryPosted) {
        deliveryPosted = true;
        QMetaObject::invokeMethod(
            q, [this] { deliverNext(); }, Qt::QueuedConnection);
    }
}

void SerialLink::Private::deliverNext() {
    deliveryPosted = false;
    if (delivering) {
        // A handler runs a nested event loop; the event waits until that handler has returned.
        return;
    }
    const int kind = takeNextEvent();
    if (kind == comm_event::kNone) {
        return;
    }
    delivering = true;
    commEvent = kind;
    emit q->OnComm();
    commEvent = comm_event::kNone;
    delivering = false;
    if (hasPendingEvent()) {
        postDelivery();
    } else {
        // What the handler left in the buffer, and the threshold it set, say what is awaited.
        updateWakeCount();
    }
}

int SerialLink::Private::takeNextEvent() {
    if (!port->isOpen() || lossPosted) {
        dropPendingEvents();
        return comm_event::kNone;
    }
    if (rxOverPending) {
        rxOverPending = false;
        return comm_event::kRxOver;
    }
    // The conditions are checked again: the handler of an earlier event may have read the
    // buffer or changed the thresholds since the bytes came.
    if (receivePending) {
        receivePending = false;
        if (rThreshold > 0 && inBuffer.size() >= rThreshold) {
            return comm_event::kReceive;
        }
    }
    if (sendPending) {
        sendPending = false;
        if (sThreshold > 0) {
            return comm_event::kSend;
        }
    }
    return comm_event::kNone;
}

bool SerialLink::Private::hasPendingEvent() const {
    return rxOverPending || receivePending || sendPending;
}

void SerialLink::Private::dropPendingEvents() {
    rxOverPending = false;
    receivePending = false;
    sendPending = false;
    sendArmed = false;
}

SerialLink::SerialLink(PortMap ports, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(ports))) {
    d->connectPort();
}

SerialLink::~SerialLink() {
    // The port goes first, while the state its signals reach still exists.
    disconnect(d->port, nullptr, this, nullptr);
    delete d->port;
}

bool SerialLink::setCommPort(int port) {
    if (d->port->isOpen()) {
        d->error =
            QStringLiteral("the port number cannot change while %1 is open").arg(d->portLabel());
        return false;
    }
    if (port < PortMap::kFirst || port > PortMap::kLast) {
        d->error = QStringLiteral("port number %1 refused: ports are %2 to %3")
                       .arg(port)
                       .arg(PortMap::kFirst)
                       .arg(PortMap::kLast);
        return false;
    }
    d->commPort = port;
    return true;
}

int SerialLink::CommPort() const {
    return d->commPort;
}

QString SerialLink::deviceName() const {
    return d->ports.device(d->commPort);
}

bool SerialLink::setSettings(const QString& settings) {
    if (d->port->isOpen()) {
        d->error =
            QStringLiteral("the settings cannot change while %1 is open").arg(d->portLabel());
        return false;
    }
    const auto parsed = LineSettings::parse(settings, &d->error);
    if (!parsed) {
        return false;
    }
    if (!parsed->applyTo(*d->port)) {
        d->error =
            QStringLiteral("settings \"%1\" refused: %2").arg(settings, d->port->errorString());
        d->port->clearError();
        d->settings.applyTo(*d->port);
        return false;
    }
    d->settings = *parsed;
    d->settingsText = settings;
    return true;
}

QString SerialLink::Settings() const {
    return d->settingsText;
}

bool SerialLink::PortOpen() const {
    return d->port->isOpen();
}

bool SerialLink::setPortOpen(bool open) {
    if (open) {
        return d->open();
    }
    d->close();
    return true;
}

void SerialLink::setInBufferCount(int count) {
    // Only emptying the buffer has a meaning; other counts leave it as it is.
    if (count != 0) {
        return;
    }
    d->inBuffer.clear();
    d->rxOverPending = false;
    d->receivePending = false;
    if (d->port->isOpen()) {
        d->port->clear(QSerialPort::Input);
    }
    if (!d->delivering) {
        d->updateWakeCount();
    }
}

int SerialLink::InBufferCount() const {
    d->takeHeldBytes();
    return static_cast<int>(d->inBuffer.size());
}

void SerialLink::setOutBufferCount(int count) {
    if (count != 0) {
        return;
    }
    d->sendArmed = false;
    d->sendPending = false;
    if (d->port->isOpen()) {
        d->port->clear(QSerialPort::Output);
    }
}

int SerialLink::OutBufferCount() const {
    return d->port->isOpen() ? static_cast<int>(d->port->bytesToWrite()) : 0;
}

void SerialLink::setInputLen(int length) {
    if (length >= 0) {
        d->inputLen = length;
    }
}

int SerialLink::InputLen() const {
    return d->inputLen;
}

void SerialLink::setInputMode(int mode) {
    if (mode == 0 || mode == 1) {
        d->inputMode = mode;
    }
}

int SerialLink::InputMode() const {
    return d->inputMode;
}

void SerialLink::setRThreshold(int threshold) {
    if (threshold >= 0) {
        d->rThreshold = threshold;
        if (!d->delivering) {
            d->updateWakeCount();
        }
    }
}

int SerialLink::RThreshold() const {
    return d->rThreshold;
}

void SerialLink::setSThreshold(int threshold) {
    if (threshold >= 0) {
        d->sThreshold = threshold;
        d->sendArmed = false;
    }
}

int SerialLink::SThreshold() const {
    return d->sThreshold;
}

bool SerialLink::Output(const QByteArray& bytes) {
    if (!d->port->isOpen()) {
        d->error = QStringLiteral("%1 is not open").arg(d->portLabel());
        return false;
    }
    if (d->port->write(bytes) != bytes.size()) {
        d->error =
            QStringLiteral("writing to %1 failed: %2").arg(d->portLabel(), d->port->errorString());
        return false;
    }
    if (d->sThreshold > 0 && d->port->bytesToWrite() >= d->sThreshold) {
        d->sendArmed = true;
    }
    // Hand the bytes to the driver now rather than on the next turn of the event loop, after the
    // window has repainted: flush() writes what the driver takes without waiting for the line.
    d->port->flush();
    return true;
}

QByteArray SerialLink::Input() {
    d->takeHeldBytes();
    const qsizetype count =
        d->inputLen > 0 ? std::min<qsizetype>(d->inputLen, d->inBuffer.size()) : d->inBuffer.size();
    QByteArray bytes = d->inBuffer.first(count);
    d->inBuffer.remove(0, count);
    if (!d->delivering) {
        d->updateWakeCount();
    }
    return bytes;
}

int SerialLink::CommEvent() const {
    return d->commEvent;
}

QString SerialLink::errorString() const {
    return d->error;
}

} // namespace qv
