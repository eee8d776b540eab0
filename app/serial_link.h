#pragma once

#include "line_port.h"
#include "line_settings.h"
#include "port_map.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>

namespace qv::transport {
class RoundTrip;
}

namespace qv {

// Kinds of communication event, as CommEvent reports them.
namespace comm_event {
constexpr int kNone = 0;
constexpr int kReceive = 2;   // the receive threshold was reached
constexpr int kRxOver = 1008; // the receive buffer overflowed; the excess bytes were dropped
} // namespace comm_event

// The window's serial communications control, MSComm1: one numbered port (PortMap) over a
// LinePort, under the names of the control's properties that the window's handlers use.
//
// The port number, the settings and the receive threshold live as long as the object and keep
// their values while the port is closed and across closing and reopening.
//
// Input always returns every buffered byte, as bytes: the control's InputLen 0 and InputMode 1,
// the only values the window gives them. No transmit events are ever delivered (SThreshold 0).
//
// With RThreshold n > 0, OnComm is delivered with CommEvent kReceive when bytes arrive and the
// buffer then holds n or more bytes; with 0, no receive events. A full receive buffer delivers
// kRxOver. OnComm is emitted from the event loop of the link's thread (the window's), one event
// at a time; a handler connected to it is never re-entered.
//
// A device that disappears while open is noticed: the port is closed, PortOpen reads false,
// deviceLost is emitted once and no further events come; lostReason() says why until the next
// open or a change of CommPort. Opening works again once the device is back.
class SerialLink : public QObject {
    Q_OBJECT

public:
    static constexpr int kInBufferSize = LinePort::kInBufferSize;

    explicit SerialLink(PortMap ports, QObject* parent = nullptr);
    ~SerialLink() override;

    // CommPort: the port (1 to 25) that the next open uses. A number outside 1..25 is refused
    // (returns false) and the previous number stays in force. Refused while the port is open.
    bool setCommPort(int port);
    int CommPort() const;
    // The device that CommPort maps to (see PortMap).
    QString deviceName() const;

    // Settings: "rate,parity,databits,stopbits", e.g. "9600,N,8,1". A malformed string is
    // refused whole (returns false, errorString() says why) and the settings in force stay.
    // Refused while the port is open.
    bool setSettings(const QString& settings);
    QString Settings() const;

    // PortOpen: true opens CommPort with Settings, exclusively; false closes, discarding the
    // bytes still in the receive and transmit buffers. Returns false on failure with
    // errorString() set; a failed open leaves the port closed.
    //
    // A serial server (tcp://, rfc2217://) is opened while this thread's event loop runs on
    // without user input (LinePort::open); setPortOpen still returns only once the open has
    // ended. While it runs, a further setPortOpen, Output, setCommPort or setSettings (from a
    // timer, say) is refused, errorString() saying that the port is being opened.
    bool PortOpen() const;
    bool setPortOpen(bool open);
    // Whether an open of a line on a server is running (see setPortOpen).
    bool isOpening() const;
    // Whether the device that CommPort maps to is a line on a server, whose open waits on the
    // network (transport::OpenWaitsOnTheNetwork); false for a local device.
    bool opensOverTheNetwork() const;
    // See LinePort::connectedAddress.
    QString connectedAddress() const;
    // Why the line went away (the stream's own words, naming it), after deviceLost and until
    // the next open or a change of CommPort; empty otherwise.
    QString lostReason() const;

    // InBufferCount 0 discards every received byte not yet read (and what the driver holds);
    // other counts change nothing. Succeeds while closed. The count read is every byte received
    // so far (LinePort::bytesAvailable).
    void setInBufferCount(int count);
    int InBufferCount() const;

    void setRThreshold(int threshold);
    int RThreshold() const;

    // Queues every byte for sending and returns without waiting for the line. Returns false
    // (errorString() says why) when the port is closed or the write fails.
    bool Output(const QByteArray& bytes);
    // Removes and returns every buffered received byte.
    QByteArray Input();

    // The line's timing, as LinePort gives it.
    bool setsLineRate() const;
    std::chrono::milliseconds replyAllowance() const;
    const transport::RoundTrip* roundTrip() const;
    void noteAnswered(std::chrono::steady_clock::duration sinceHandOver, std::size_t requestBytes,
                      std::size_t replyBytes);

    // The kind of the event being delivered (comm_event); kNone outside OnComm.
    int CommEvent() const;

    QString errorString() const;

signals:
    void OnComm();
    void deviceLost();
    // An open that was not refused has ended: `opened` says whether the port is open now.
    void openEnded(bool opened);
    // The port was closed, by a close, a reopen or the loss of its line (not at destruction).
    void closed();

private:
    void connectPort();
    void deliver(int event);
    void noteLoss();
    bool refusedWhileOpening();
    QString portLabel() const;

    const PortMap ports_;
    LinePort port_{this};
    int commPort_ = 1;
    QString settingsText_ = QStringLiteral("9600,N,8,1");
    LineSettings settings_;
    int commEvent_ = comm_event::kNone;
    QString error_;
    QString lostReason_;
};

} // namespace qv
