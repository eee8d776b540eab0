#include "serial_link.h"

#include "byte_stream.h"
#include "line_settings.h"
#include "open_stream.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

namespace qv {
namespace {

using transport::Result;
using transport::Status;

// Reads and writes that fail one after another without one byte moving before the line is taken
// for lost rather than tried for ever.
constexpr int kIoFailuresBeforeLoss = 16;
// The most one wake-up on the line reads: more than the longest reply (a MODBUS RTU frame is at
// most 256 bytes), so that a reply takes one read, and little enough that the receive handler's
// work on it (a hex dump of every byte into the reply box, painted) takes less than a frame's
// time: a line that never stops sending costs the event loop one slice between its turns.
constexpr std::size_t kReadChunk = 512;

QString ReasonOf(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens a line on a server on a worker thread, while the calling thread's event loop runs on:
// connecting is bounded by seconds, and each of the COM-PORT-OPTION's acknowledgements by seconds
// more, which the window must not spend frozen. User input waits meanwhile, so that no click
// starts what the open's caller does not expect; painting and timers go on.
std::unique_ptr<transport::ByteStream> OpenAway(const std::string& where,
                                                const tty::LineFormat& format) {
    std::unique_ptr<transport::ByteStream> line;
    QEventLoop wait;
    // The quit is queued to the loop's thread: posted before exec() starts, it ends the loop as
    // soon as it runs. The worker is joined before `line` is read and before `wait` goes.
    std::thread worker([&line, &wait, &where, &format] {
        line = transport::OpenStream(where, format);
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return line;
}

} // namespace

struct SerialLink::Private {
    Private(SerialLink* link, PortMap map);

    bool open();
    bool close();
    bool refusedWhileOpening();
    void watchLine();
    void connectLine();
    void stopWatching();

    std::size_t readArrivals();
    void keepArrival(std::span<const std::uint8_t> bytes);
    void updateWakeCount();
    void takeHeldBytes();
    Result sendWaiting();
    void noteBytesSent();
    void noteFailure(const Result& result);
    void beginLoss(const QString& why);
    void loseDevice();

    void postDelivery();
    void deliverNext();
    int takeNextEvent();
    bool hasPendingEvent() const;
    void dropPendingEvents();

    QString portLabel() const;

    SerialLink* const q;
    const PortMap ports;
    // The open line; none while the port is closed.
    std::unique_ptr<transport::ByteStream> stream;
    // Children of q while the port is open, so that they live on q's thread.
    QSocketNotifier* arrivals = nullptr; // the line has bytes, or went away
    QSocketNotifier* room = nullptr;     // the line takes bytes; enabled while some wait

    int commPort = 1;
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings settings;
    QByteArray inBuffer;
    QByteArray outBuffer; // bytes given to Output that the line has not taken yet
    int inputLen = 0;
    int inputMode = 0;
    int rThreshold = 0;
    int sThreshold = 0;
    QString error;
    QString lostReason; // why the line last went away; empty once a new open is tried

    // The event being delivered, and the ones noted but not yet delivered.
    int commEvent = comm_event::kNone;
    bool rxOverPending = false;
    bool receivePending = false;
    bool sendPending = false;
    bool sendArmed = false; // an Output left SThreshold or more bytes waiting
    bool deliveryPosted = false;
    bool delivering = false;
    bool lossPosted = false;
    bool opening = false; // a line on a server is being opened, the event loop running meanwhile
    int ioFailures = 0;   // read and write failures since a byte last moved
    int wakeCount = 0;    // the line's count of bytes that wakes the event loop; 0: not set
};

SerialLink::Private::Private(SerialLink* link, PortMap map) : q(link), ports(std::move(map)) {}

QString SerialLink::Private::portLabel() const {
    return QStringLiteral("COM%1 (%2)").arg(commPort).arg(ports.device(commPort));
}

// What comes from the event loop while a line on a server is being opened (a timer's poll) is
// refused whole: the open's caller still waits for its answer, and nothing of the link changes
// under it.
bool SerialLink::Private::refusedWhileOpening() {
    if (opening) {
        error = QStringLiteral("%1 is being opened").arg(portLabel());
    }
    return opening;
}

bool SerialLink::Private::open() {
    if (refusedWhileOpening()) {
        return false;
    }
    if (stream) {
        error = QStringLiteral("%1 is already open").arg(portLabel());
        return false;
    }
    lostReason.clear();
    // The stream holds the line for this program alone, or says who keeps it from us, without
    // touching a line that another program holds. A serial device opens at once, without
    // waiting on anything, and on this thread as it always did: the event loop does not run
    // inside the open, so that no timer of the window runs in the middle of its handler. A line
    // on a server waits on the network, and is opened off this thread.
    const std::string where = ports.device(commPort).toStdString();
    std::unique_ptr<transport::ByteStream> line;
    if (transport::OpenWaitsOnTheNetwork(where)) {
        opening = true;
        line = OpenAway(where, settings.format);
        opening = false;
    } else {
        line = transport::OpenStream(where, settings.format);
    }
    if (!line->isOpen()) {
        error = QStringLiteral("%1 cannot be opened: %2")
                    .arg(portLabel(), QString::fromStdString(line->openError()));
        emit q->openEnded(false);
        return false;
    }
    stream = std::move(line);
    lossPosted = false;
    ioFailures = 0;
    wakeCount = 0;
    watchLine();
    updateWakeCount();
    emit q->openEnded(true);
    return true;
}

bool SerialLink::Private::close() {
    // The notifiers go before the descriptor they watch.
    stopWatching();
    inBuffer.clear();
    outBuffer.clear();
    dropPendingEvents();
    if (!stream) {
        return true;
    }
    const Result closed = stream->close();
    stream.reset();
    emit q->closed();
    if (closed.status == Status::Failed) {
        error = QStringLiteral("closing %1 failed: %2").arg(portLabel(), ReasonOf(closed.error));
        return false;
    }
    return true;
}

void SerialLink::Private::watchLine() {
    arrivals = new QSocketNotifier(stream->fd(), QSocketNotifier::Read, q);
    room = new QSocketNotifier(stream->fd(), QSocketNotifier::Write, q);
    room->setEnabled(false);
    connectLine();
}

void SerialLink::Private::connectLine() {
    QObject::connect(arrivals, &QSocketNotifier::activated, q, [this] { readArrivals(); });
    QObject::connect(room, &QSocketNotifier::activated, q, [this] { sendWaiting(); });
}

void SerialLink::Private::stopWatching() {
    delete arrivals;
    arrivals = nullptr;
    delete room;
    room = nullptr;
}

// Reads one slice of what the line has: what is left wakes the notifier again on the event
// loop's next turn, after the timers and the painting that fell due meanwhile. A line that went
// away wakes the notifier too, and reads as Lost.
std::size_t SerialLink::Private::readArrivals() {
    if (!stream || lossPosted) {
        return 0;
    }
    std::array<std::uint8_t, kReadChunk> chunk{};
    const Result got = stream->read(chunk);
    if (got.status != Status::Done) {
        noteFailure(got);
        return 0;
    }
    keepArrival(std::span<const std::uint8_t>(chunk).first(got.bytes));
    ioFailures = 0;
    if (rThreshold > 0 && inBuffer.size() >= rThreshold) {
        receivePending = true;
    }
    if (hasPendingEvent()) {
        postDelivery();
    } else {
        // Still short of the threshold: the line holds the rest until it is all there.
        updateWakeCount();
    }
    return got.bytes;
}

// Bytes beyond the buffer's size are dropped, so that a device that never stops sending cannot
// grow the buffer without bound.
void SerialLink::Private::keepArrival(std::span<const std::uint8_t> bytes) {
    const std::size_t space = static_cast<std::size_t>(kInBufferSize - inBuffer.size());
    if (bytes.size() > space) {
        bytes = bytes.first(space);
        rxOverPending = true;
    }
    inBuffer.append(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// A reply paced over the line would otherwise wake the event loop once for every byte, and each
// wake-up costs more than reading the byte. Nothing but the receive event waits for the bytes,
// so the line is told to hold them until the ones that reach the receive threshold are there;
// once the threshold is reached and the buffer not emptied, every further byte wakes the loop
// again. Without a threshold nothing waits, and the count in force stays: the window sets the
// threshold to 0 and back to the same length for every poll, and each change is a system call.
// A line that cannot hold bytes back wakes the loop for every arrival, and that is all.
void SerialLink::Private::updateWakeCount() {
    if (!stream) {
        wakeCount = 0;
        return;
    }
    int want = wakeCount > 0 ? wakeCount : 1;
    if (rThreshold > 0) {
        want = static_cast<int>(std::max<qsizetype>(rThreshold - inBuffer.size(), 1));
    }
    if (want != wakeCount && stream->setWakeCount(want)) {
        wakeCount = want;
    }
}

// Reads at once what the line holds back below the wake count, so that the buffer, and with it
// InBufferCount and Input, has every byte received so far, as when each byte was read on arrival.
// At most until the buffer is full: a line that never stops sending has always more.
void SerialLink::Private::takeHeldBytes() {
    while (stream && !lossPosted && inBuffer.size() < kInBufferSize && stream->pendingInput() > 0) {
        if (readArrivals() == 0) {
            return;
        }
    }
}

// Hands the line what it takes now of the bytes waiting; the rest waits until it has room.
Result SerialLink::Private::sendWaiting() {
    Result last;
    while (stream && !lossPosted && !outBuffer.isEmpty()) {
        last = stream->write(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(outBuffer.constData()),
            static_cast<std::size_t>(outBuffer.size())));
        if (last.status != Status::Done) {
            noteFailure(last);
            break;
        }
        outBuffer.remove(0, static_cast<qsizetype>(last.bytes));
        ioFailures = 0;
        noteBytesSent();
    }
    if (room) {
        room->setEnabled(!lossPosted && !outBuffer.isEmpty());
    }
    return last;
}

void SerialLink::Private::noteBytesSent() {
    if (sendArmed && sThreshold > 0 && outBuffer.size() < sThreshold) {
        sendArmed = false;
        sendPending = true;
        postDelivery();
    }
}

// A read or write that did not move a byte: nothing there or no room is for later; a line that
// went away is lost; one that fails again and again without one byte moving is taken for lost
// as well, rather than tried for ever.
void SerialLink::Private::noteFailure(const Result& result) {
    switch (result.status) {
    case Status::Done:
    case Status::NotNow:
        return;
    case Status::Lost:
        beginLoss(QString::fromStdString(stream->lostText()));
        return;
    case Status::Failed:
        if (++ioFailures >= kIoFailuresBeforeLoss) {
            beginLoss(ReasonOf(result.error));
        }
        return;
    }
}

void SerialLink::Private::beginLoss(const QString& why) {
    if (lossPosted || !stream) {
        return;
    }
    lossPosted = true;
    lostReason = why;
    error = QStringLiteral("%1 was lost: %2").arg(portLabel(), why);
    dropPendingEvents();
    // A hung-up line wakes the event loop at once and for ever: the notifiers rest from now on.
    arrivals->setEnabled(false);
    room->setEnabled(false);
    // Closed from the event loop: the loss may be noticed inside a notifier's own activation,
    // and closing deletes the notifiers.
    QMetaObject::invokeMethod(
        q, [this] { loseDevice(); }, Qt::QueuedConnection);
}

void SerialLink::Private::loseDevice() {
    // The line is gone: what its close says changes nothing.
    static_cast<void>(close());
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
    if (!stream || lossPosted) {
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
    : QObject(parent), d(std::make_unique<Private>(this, std::move(ports))) {}

SerialLink::~SerialLink() {
    // The notifiers and the line go first, while the state their activations reach still exists;
    // whoever listens to the link may be half gone already, and hears nothing of it.
    blockSignals(true);
    static_cast<void>(d->close());
}

bool SerialLink::setCommPort(int port) {
    if (d->refusedWhileOpening()) {
        return false;
    }
    if (d->stream) {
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
    if (port != d->commPort) {
        d->lostReason.clear();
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
    if (d->refusedWhileOpening()) {
        return false;
    }
    if (d->stream) {
        d->error =
            QStringLiteral("the settings cannot change while %1 is open").arg(d->portLabel());
        return false;
    }
    const auto parsed = LineSettings::parse(settings, &d->error);
    if (!parsed) {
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
    return d->stream != nullptr;
}

bool SerialLink::isOpening() const {
    return d->opening;
}

bool SerialLink::opensOverTheNetwork() const {
    return transport::OpenWaitsOnTheNetwork(deviceName().toStdString());
}

QString SerialLink::connectedAddress() const {
    return d->stream ? QString::fromStdString(d->stream->connectedAddress()) : QString();
}

QString SerialLink::lostReason() const {
    return d->lostReason;
}

bool SerialLink::setPortOpen(bool open) {
    if (d->refusedWhileOpening()) {
        return false;
    }
    if (open) {
        return d->open();
    }
    return d->close();
}

void SerialLink::setInBufferCount(int count) {
    // Only emptying the buffer has a meaning; other counts leave it as it is.
    if (count != 0) {
        return;
    }
    d->inBuffer.clear();
    d->rxOverPending = false;
    d->receivePending = false;
    if (d->stream) {
        d->noteFailure(d->stream->discardInput());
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
    d->outBuffer.clear();
    if (d->stream) {
        d->room->setEnabled(false);
        d->noteFailure(d->stream->discardOutput());
    }
}

int SerialLink::OutBufferCount() const {
    return static_cast<int>(d->outBuffer.size());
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
    if (d->refusedWhileOpening()) {
        return false;
    }
    if (!d->stream) {
        d->error = QStringLiteral("%1 is not open").arg(d->portLabel());
        return false;
    }
    d->outBuffer.append(bytes);
    if (d->sThreshold > 0 && d->outBuffer.size() >= d->sThreshold) {
        d->sendArmed = true;
    }
    // Handed to the line now rather than on the next turn of the event loop, after the window
    // has repainted; what the line cannot take yet waits for room. A line that went away is
    // reported as lost, from the event loop.
    const Result sent = d->sendWaiting();
    if (sent.status == Status::Failed) {
        d->error =
            QStringLiteral("writing to %1 failed: %2").arg(d->portLabel(), ReasonOf(sent.error));
        return false;
    }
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

bool SerialLink::setsLineRate() const {
    return d->stream ? d->stream->setsLineRate() : true;
}

std::chrono::milliseconds SerialLink::replyAllowance() const {
    return d->stream ? d->stream->replyAllowance() : std::chrono::milliseconds{0};
}

const transport::RoundTrip* SerialLink::roundTrip() const {
    return d->stream ? d->stream->roundTrip() : nullptr;
}

void SerialLink::noteAnswered(std::chrono::steady_clock::duration sinceHandOver,
                              std::size_t requestBytes, std::size_t replyBytes) {
    transport::RoundTrip* timing = d->stream ? d->stream->roundTrip() : nullptr;
    if (timing != nullptr) {
        timing->add(transport::ReplyRoundTrip(sinceHandOver, d->settings.format.baud, requestBytes,
                                              replyBytes));
    }
}

int SerialLink::CommEvent() const {
    return d->commEvent;
}

QString SerialLink::errorString() const {
    return d->error;
}

} // namespace qv
