#include "line_port.h"

#include "byte_stream.h"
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
// more, which a window must not spend frozen. User input waits meanwhile, so that no click
// starts what the open's caller does not expect; painting and timers go on.
std::unique_ptr<transport::ByteStream> OpenAway(const std::string& where,
                                                const transport::LineFormat& format) {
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

struct LinePort::Private {
    enum class Event { None, Overflow, Threshold };

    explicit Private(LinePort* port) : q(port) {}

    bool close();
    void watchLine();
    void stopWatching();

    std::size_t readArrivals();
    void keepArrival(std::span<const std::uint8_t> bytes);
    void updateWakeCount();
    void takeHeldBytes();
    Result sendWaiting();
    void noteFailure(const Result& result);
    void beginLoss(const QString& why);
    void loseLine();

    void postDelivery();
    void deliverNext();
    Event takeNextEvent();
    bool hasPendingEvent() const;
    void dropPendingEvents();

    LinePort* const q;
    // The open line; none while the port is closed.
    std::unique_ptr<transport::ByteStream> stream;
    // Children of q while the port is open, so that they live on q's thread.
    QSocketNotifier* arrivals = nullptr; // the line has bytes, or went away
    QSocketNotifier* room = nullptr;     // the line takes bytes; enabled while some wait

    int baud = 0; // the rate the line was opened at, for the round trips it measures
    QByteArray inBuffer;
    QByteArray outBuffer; // bytes given to write() that the line has not taken yet
    int threshold = 0;
    QString error;
    QString lostReason; // why the line last went away; empty once a new open is tried

    bool overflowPending = false;
    bool thresholdPending = false;
    bool deliveryPosted = false;
    bool delivering = false;
    bool lossPosted = false;
    bool opening = false; // a line on a server is being opened, the event loop running meanwhile
    int ioFailures = 0;   // read and write failures since a byte last moved
    int wakeCount = 0;    // the line's count of bytes that wakes the event loop; 0: not set
};

bool LinePort::Private::close() {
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
        error = ReasonOf(closed.error);
        return false;
    }
    return true;
}

void LinePort::Private::watchLine() {
    arrivals = new QSocketNotifier(stream->fd(), QSocketNotifier::Read, q);
    room = new QSocketNotifier(stream->fd(), QSocketNotifier::Write, q);
    room->setEnabled(false);
    QObject::connect(arrivals, &QSocketNotifier::activated, q, [this] { readArrivals(); });
    QObject::connect(room, &QSocketNotifier::activated, q, [this] { sendWaiting(); });
}

void LinePort::Private::stopWatching() {
    delete arrivals;
    arrivals = nullptr;
    delete room;
    room = nullptr;
}

// Reads one slice of what the line has: what is left wakes the notifier again on the event
// loop's next turn, after the timers and the painting that fell due meanwhile. A line that went
// away wakes the notifier too, and reads as Lost.
std::size_t LinePort::Private::readArrivals() {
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
    if (threshold > 0 && inBuffer.size() >= threshold) {
        thresholdPending = true;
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
void LinePort::Private::keepArrival(std::span<const std::uint8_t> bytes) {
    const std::size_t space = static_cast<std::size_t>(kInBufferSize - inBuffer.size());
    if (bytes.size() > space) {
        bytes = bytes.first(space);
        overflowPending = true;
    }
    inBuffer.append(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// A reply paced over the line would otherwise wake the event loop once for every byte, and each
// wake-up costs more than reading the byte. Nothing but the threshold's event waits for the
// bytes, so the line is told to hold them until the ones that reach the threshold are there;
// once the threshold is reached and the buffer not emptied, every further byte wakes the loop
// again. Without a threshold nothing waits, and the count in force stays: the window sets the
// threshold to 0 and back to the same length for every poll, and each change is a system call.
// A line that cannot hold bytes back wakes the loop for every arrival, and that is all.
void LinePort::Private::updateWakeCount() {
    if (!stream) {
        wakeCount = 0;
        return;
    }
    int want = wakeCount > 0 ? wakeCount : 1;
    if (threshold > 0) {
        want = static_cast<int>(std::max<qsizetype>(threshold - inBuffer.size(), 1));
    }
    if (want != wakeCount && stream->setWakeCount(want)) {
        wakeCount = want;
    }
}

// Reads at once what the line holds back below the wake count, so that the buffer has every byte
// received so far, as when each byte was read on arrival. At most until the buffer is full: a line
// that never stops sending has always more.
void LinePort::Private::takeHeldBytes() {
    while (stream && !lossPosted && inBuffer.size() < kInBufferSize && stream->pendingInput() > 0) {
        if (readArrivals() == 0) {
            return;
        }
    }
}

// Hands the line what it takes now of the bytes waiting; the rest waits until it has room.
Result LinePort::Private::sendWaiting() {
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
    }
    if (room) {
        room->setEnabled(!lossPosted && !outBuffer.isEmpty());
    }
    return last;
}

// A read or write that did not move a byte: nothing there or no room is for later; a line that
// went away is lost; one that fails again and again without one byte moving is taken for lost
// as well, rather than tried for ever.
void LinePort::Private::noteFailure(const Result& result) {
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

void LinePort::Private::beginLoss(const QString& why) {
    if (lossPosted || !stream) {
        return;
    }
    lossPosted = true;
    lostReason = why;
    error = why;
    dropPendingEvents();
    // A hung-up line wakes the event loop at once and for ever: the notifiers rest from now on.
    arrivals->setEnabled(false);
    room->setEnabled(false);
    // Closed from the event loop: the loss may be noticed inside a notifier's own activation,
    // and closing deletes the notifiers.
    QMetaObject::invokeMethod(
        q, [this] { loseLine(); }, Qt::QueuedConnection);
}

void LinePort::Private::loseLine() {
    // The line is gone: what its close says changes nothing.
    static_cast<void>(close());
    emit q->lost();
}

void LinePort::Private::postDelivery() {
    if (!deliveryPosted) {
        deliveryPosted = true;
        QMetaObject::invokeMethod(
            q, [this] { deliverNext(); }, Qt::QueuedConnection);
    }
}

void LinePort::Private::deliverNext() {
    deliveryPosted = false;
    if (delivering) {
        // A handler runs a nested event loop; the event waits until that handler has returned.
        return;
    }
    const Event event = takeNextEvent();
    if (event == Event::None) {
        return;
    }
    delivering = true;
    if (event == Event::Overflow) {
        emit q->overflowed();
    } else {
        emit q->thresholdReached();
    }
    delivering = false;
    if (hasPendingEvent()) {
        postDelivery();
    } else {
        // What the handler left in the buffer, and the threshold it set, say what is awaited.
        updateWakeCount();
    }
}

LinePort::Private::Event LinePort::Private::takeNextEvent() {
    if (!stream || lossPosted) {
        dropPendingEvents();
        return Event::None;
    }
    if (overflowPending) {
        overflowPending = false;
        return Event::Overflow;
    }
    // Checked again: the handler of an earlier event may have read the buffer or changed the
    // threshold since the bytes came.
    if (thresholdPending) {
        thresholdPending = false;
        if (threshold > 0 && inBuffer.size() >= threshold) {
            return Event::Threshold;
        }
    }
    return Event::None;
}

bool LinePort::Private::hasPendingEvent() const {
    return overflowPending || thresholdPending;
}

void LinePort::Private::dropPendingEvents() {
    overflowPending = false;
    thresholdPending = false;
}

LinePort::LinePort(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

LinePort::~LinePort() {
    // The notifiers and the line go first, while the state their activations reach still exists;
    // whoever listens to the port may be half gone already, and hears nothing of it.
    blockSignals(true);
    static_cast<void>(d->close());
}

bool LinePort::open(const std::string& where, const transport::LineFormat& format) {
    if (d->opening || d->stream) {
        d->error = QStringLiteral("%1 is open already").arg(QString::fromStdString(where));
        return false;
    }
    d->lostReason.clear();
    // The stream holds the line for this program alone, or says who keeps it from us, without
    // touching a line that another program holds. A serial device opens at once, on this thread
    // as it always did: the event loop does not run inside the open, so that no timer of a window
    // runs in the middle of its handler. A line on a server waits on the network, and is opened
    // off this thread.
    std::unique_ptr<transport::ByteStream> line;
    if (transport::OpenWaitsOnTheNetwork(where)) {
        d->opening = true;
        line = OpenAway(where, format);
        d->opening = false;
    } else {
        line = transport::OpenStream(where, format);
    }
    if (!line->isOpen()) {
        d->error = QString::fromStdString(line->openError());
        emit openEnded(false);
        return false;
    }
    d->stream = std::move(line);
    d->baud = format.baud;
    d->lossPosted = false;
    d->ioFailures = 0;
    d->wakeCount = 0;
    d->watchLine();
    d->updateWakeCount();
    emit openEnded(true);
    return true;
}

bool LinePort::close() {
    return d->close();
}

bool LinePort::isOpen() const {
    return d->stream != nullptr;
}

bool LinePort::isOpening() const {
    return d->opening;
}

qsizetype LinePort::bytesAvailable() const {
    d->takeHeldBytes();
    return d->inBuffer.size();
}

QByteArray LinePort::readAll() {
    d->takeHeldBytes();
    QByteArray bytes = std::exchange(d->inBuffer, {});
    if (!d->delivering) {
        d->updateWakeCount();
    }
    return bytes;
}

void LinePort::discardInput() {
    d->inBuffer.clear();
    d->overflowPending = false;
    d->thresholdPending = false;
    if (d->stream) {
        d->noteFailure(d->stream->discardInput());
    }
    if (!d->delivering) {
        d->updateWakeCount();
    }
}

void LinePort::setReceiveThreshold(int threshold) {
    if (threshold < 0) {
        return;
    }
    d->threshold = threshold;
    if (!d->delivering) {
        d->updateWakeCount();
    }
}

int LinePort::receiveThreshold() const {
    return d->threshold;
}

bool LinePort::write(const QByteArray& bytes) {
    if (!d->stream) {
        d->error = QStringLiteral("the port is not open");
        return false;
    }
    d->outBuffer.append(bytes);
    // Handed to the line now rather than on the next turn of the event loop, after a window has
    // repainted; what the line cannot take yet waits for room. A line that went away is reported
    // as lost, from the event loop.
    const Result sent = d->sendWaiting();
    if (sent.status == Status::Failed) {
        d->error = ReasonOf(sent.error);
        return false;
    }
    return true;
}

bool LinePort::setsLineRate() const {
    return d->stream ? d->stream->setsLineRate() : true;
}

std::chrono::milliseconds LinePort::replyAllowance() const {
    return d->stream ? d->stream->replyAllowance() : std::chrono::milliseconds{0};
}

const transport::RoundTrip* LinePort::roundTrip() const {
    return d->stream ? d->stream->roundTrip() : nullptr;
}

void LinePort::noteAnswered(std::chrono::steady_clock::duration sinceHandOver,
                            std::size_t requestBytes, std::size_t replyBytes) {
    transport::RoundTrip* timing = d->stream ? d->stream->roundTrip() : nullptr;
    if (timing != nullptr) {
        timing->add(transport::ReplyRoundTrip(sinceHandOver, d->baud, requestBytes, replyBytes));
    }
}

QString LinePort::connectedAddress() const {
    return d->stream ? QString::fromStdString(d->stream->connectedAddress()) : QString();
}

QString LinePort::errorString() const {
    return d->error;
}

QString LinePort::lostReason() const {
    return d->lostReason;
}

} // namespace qv
