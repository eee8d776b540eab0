/*
 * Puts property-style calls on top of one LinePort and turns the port's signals into this object's
 * own. The port number and settings are just stored by their setters; setPortOpen(true) then maps
 * the number to a device name and opens it with those settings. Calls that can refuse or fail
 * return false and leave the reason in error_. A success does not clear error_, so read it right
 * after a false return or on deviceLost.
 */
#include "serial_link.h"

#include "open_stream.h"

#include <utility>

namespace qv {

// port_ is built by its member initialiser before this body runs, so its signals are wired up
// before anything can open it.
SerialLink::SerialLink(PortMap ports, QObject* parent) : QObject(parent), ports_(std::move(ports)) {
    connectPort();
}

SerialLink::~SerialLink() = default;

// The port's signals meet the control's here.
void SerialLink::connectPort() {
    // Passing `this` as the context object makes Qt drop these connections when the link is
    // destroyed, so the lambdas never run on a dead object.
    connect(&port_, &LinePort::thresholdReached, this, [this] { deliver(comm_event::kReceive); });
    connect(&port_, &LinePort::overflowed, this, [this] { deliver(comm_event::kRxOver); });
    connect(&port_, &LinePort::lost, this, &SerialLink::noteLoss);
    connect(&port_, &LinePort::openEnded, this, &SerialLink::openEnded);
    connect(&port_, &LinePort::closed, this, &SerialLink::closed);
}

// The port delivers its events one at a time, so CommEvent names one event for one OnComm.
void SerialLink::deliver(int event) {
    // OnComm carries no argument, so the event must be stored before the emit for a handler to
    // read it through CommEvent(). A handler connected through a queue would run after the reset
    // below and read kNone.
    commEvent_ = event;
    emit OnComm();
    commEvent_ = comm_event::kNone;
}

void SerialLink::noteLoss() {
    // Both texts are filled in before the emit, so a deviceLost handler can already read
    // lostReason() and errorString().
    lostReason_ = port_.lostReason();
    error_ = QStringLiteral("%1 was lost: %2").arg(portLabel(), lostReason_);
    emit deviceLost();
}

QString SerialLink::portLabel() const {
    // The number goes in first: it cannot contain a % marker, so the second arg() finds only the
    // template's own %2.
    return QStringLiteral("COM%1 (%2)").arg(commPort_).arg(deviceName());
}

// What comes from the event loop while a line on a server is being opened (a timer's poll) is
// refused whole: the open's caller still waits for its answer, and nothing of the link changes
// under it.
bool SerialLink::refusedWhileOpening() {
    if (port_.isOpening()) {
        error_ = QStringLiteral("%1 is being opened").arg(portLabel());
    }
    return port_.isOpening();
}

bool SerialLink::setCommPort(int port) {
    if (refusedWhileOpening()) {
        return false;
    }
    // Messages and deviceName() are derived from commPort_ on each call, so changing it under an
    // open port would make them name a device that is not the open one.
    if (port_.isOpen()) {
        error_ = QStringLiteral("the port number cannot change while %1 is open").arg(portLabel());
        return false;
    }
    if (port < PortMap::kFirst || port > PortMap::kLast) {
        error_ = QStringLiteral("port number %1 refused: ports are %2 to %3")
                     .arg(port)
                     .arg(PortMap::kFirst)
                     .arg(PortMap::kLast);
        return false;
    }
    // Setting the same number again keeps the reason of the last loss; only a real change forgets
    // it.
    if (port != commPort_) {
        lostReason_.clear();
    }
    commPort_ = port;
    return true;
}

int SerialLink::CommPort() const {
    return commPort_;
}

QString SerialLink::deviceName() const {
    return ports_.device(commPort_);
}

bool SerialLink::setSettings(const QString& settings) {
    if (refusedWhileOpening()) {
        return false;
    }
    if (port_.isOpen()) {
        error_ = QStringLiteral("the settings cannot change while %1 is open").arg(portLabel());
        return false;
    }
    // parse reports its reason straight into error_. The parsed form and the caller's text are
    // replaced together and only after success, so Settings() cannot disagree with what the next
    // open uses.
    const auto parsed = LineSettings::parse(settings, &error_);
    if (!parsed) {
        return false;
    }
    settings_ = *parsed;
    settingsText_ = settings;
    return true;
}

QString SerialLink::Settings() const {
    return settingsText_;
}

bool SerialLink::PortOpen() const {
    return port_.isOpen();
}

bool SerialLink::setPortOpen(bool open) {
    if (refusedWhileOpening()) {
        return false;
    }
    // Closing leaves lostReason_ alone, so the reason for a loss can still be read after a close
    // that follows it.
    if (!open) {
        if (!port_.close()) {
            error_ = QStringLiteral("closing %1 failed: %2").arg(portLabel(), port_.errorString());
            return false;
        }
        return true;
    }
    if (port_.isOpen()) {
        error_ = QStringLiteral("%1 is already open").arg(portLabel());
        return false;
    }
    // Cleared before the attempt, so even a failed open forgets the earlier loss.
    lostReason_.clear();
    if (!port_.open(deviceName().toStdString(), settings_.format)) {
        error_ = QStringLiteral("%1 cannot be opened: %2").arg(portLabel(), port_.errorString());
        return false;
    }
    return true;
}

bool SerialLink::isOpening() const {
    return port_.isOpening();
}

bool SerialLink::opensOverTheNetwork() const {
    // Judged from the mapped name alone, so a caller can ask before opening.
    return transport::OpenWaitsOnTheNetwork(deviceName().toStdString());
}

QString SerialLink::connectedAddress() const {
    return port_.connectedAddress();
}

QString SerialLink::lostReason() const {
    return lostReason_;
}

void SerialLink::setInBufferCount(int count) {
    // Only emptying the buffer has a meaning.
    if (count == 0) {
        port_.discardInput();
    }
}

int SerialLink::InBufferCount() const {
    return static_cast<int>(port_.bytesAvailable());
}

void SerialLink::setRThreshold(int threshold) {
    // The port's state is not checked here, unlike for the port number and the settings.
    port_.setReceiveThreshold(threshold);
}

int SerialLink::RThreshold() const {
    return port_.receiveThreshold();
}

bool SerialLink::Output(const QByteArray& bytes) {
    if (refusedWhileOpening()) {
        return false;
    }
    if (!port_.isOpen()) {
        error_ = QStringLiteral("%1 is not open").arg(portLabel());
        return false;
    }
    if (!port_.write(bytes)) {
        error_ = QStringLiteral("writing to %1 failed: %2").arg(portLabel(), port_.errorString());
        return false;
    }
    return true;
}

QByteArray SerialLink::Input() {
    return port_.readAll();
}

bool SerialLink::setsLineRate() const {
    return port_.setsLineRate();
}

std::chrono::milliseconds SerialLink::replyAllowance() const {
    return port_.replyAllowance();
}

const transport::RoundTrip* SerialLink::roundTrip() const {
    return port_.roundTrip();
}

void SerialLink::noteAnswered(std::chrono::steady_clock::duration sinceHandOver,
                              std::size_t requestBytes, std::size_t replyBytes) {
    port_.noteAnswered(sinceHandOver, requestBytes, replyBytes);
}

int SerialLink::CommEvent() const {
    return commEvent_;
}

QString SerialLink::errorString() const {
    return error_;
}

} // namespace qv
