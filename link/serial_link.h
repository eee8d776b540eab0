#pragma once

#include "port_map.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>

namespace qv::transport {
class RoundTrip;
}

namespace qv {

// Kinds of communication event, as CommEvent reports them.
namespace comm_event {
constexpr int kNone = 0;
constexpr int kSend = 1;      // the transmit buffer fell below the send threshold
constexpr int kReceive = 2;   // the receive threshold was reached
constexpr int kRxOver = 1008; // the receive buffer overflowed; the excess bytes were dropped
} // namespace comm_event

// The serial communications control of the window: one numbered port over the byte stream that
// its device names (transport::OpenStream), with the operations the window uses under the names
// of the control's properties.
//
// All values (port number, settings, thresholds, modes) live as long as the object and keep
// their values while the port is closed and across closing and reopening.
//
// Received bytes are kept in the link's own receive buffer (at most kInBufferSize bytes; bytes
// beyond that are dropped and a kRxOver event is delivered). With RThreshold n > 0, OnComm is
// delivered with CommEvent kReceive when bytes arrive and the buffer then holds n or more bytes;
// with 0, no receive events. OnComm is emitted from the event loop of the link's thread (the
// window's), one event at a time; a handler connected to it is never re-entered.
//
// A device that disappears while open (a USB adapter pulled, the far end of a pseudo-terminal
// closed) is noticed: the port is closed, PortOpen reads false, deviceLost is emitted once and no
// further events come; lostReason() says why until the next open. Opening works again once the
// device is back.
//
// A line that never stops sending (a wrong port, a streaming server) cannot hold the event loop:
// each wake-up on the line reads one bounded slice of what it holds, and the loop turns between
// slices, so timers and painting go on while the rest waits in the line.
class SerialLink : public QObject {
    Q_OBJECT

public:
    static constexpr int kInBufferSize = 4096;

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

    // PortOpen: true opens CommPort with Settings, exclusively (another program, or another
    // instance of this tool, holding the device makes the open fail); false closes. Returns
    // false on failure with errorString() set; a failed open leaves the port closed. Closing
    // discards the bytes still in the receive and transmit buffers, and is quick for every kind
    // of line (a close gives a descriptor back; a connection is closed without a handshake).
    //
    // A serial server (tcp://, rfc2217://) may take seconds to connect and to acknowledge the
    // line's settings, or never answer until the bounds of its stream pass: it is opened on a
    // worker thread while this thread's event loop runs on without user input, so that the
    // window keeps painting and its timers keep running. setPortOpen still returns only once the
    // open has ended. While it runs, a further setPortOpen, Output, setCommPort or setSettings
    // (from a timer, say) is refused, errorString() saying that the port is being opened.
    bool PortOpen() const;
    bool setPortOpen(bool open);
    // Whether an open of a line on a server is running (see setPortOpen).
    bool isOpening() const;
    // Whether the device that CommPort maps to is a line on a server, whose open waits on the
    // network (transport::OpenWaitsOnTheNetwork); false for a local device.
    bool opensOverTheNetwork() const;
    // The address and port the open line reached on the network ("127.0.0.1:4001"), which a
    // name with several addresses does not tell; empty for a local device and while closed.
    QString connectedAddress() const;
    // Why the line went away (the stream's own words, naming it), after deviceLost and until
    // the next open or a change of CommPort; empty otherwise.
    QString lostReason() const;

    // InBufferCount 0 discards every received byte not yet read (and what the driver holds);
    // OutBufferCount 0 discards every byte still waiting to be sent. Both succeed while closed.
    // While a receive threshold is set, the driver is asked to hold received bytes back until
    // the ones that reach it are there, so that a reply wakes the event loop once, not once a
    // byte. InBufferCount() and Input() take in what it holds first: they see every byte
    // received so far, as if each had been read on arrival.
    void setInBufferCount(int count);
    int InBufferCount() const;
    void setOutBufferCount(int count);
    int OutBufferCount() const;

    // InputLen 0: Input returns everything buffered; n > 0: at most n bytes.
    void setInputLen(int length);
    int InputLen() const;
    // InputMode 1: bytes (the only mode the tool uses; 0, text, returns the same bytes).
    void setInputMode(int mode);
    int InputMode() const;
    void setRThreshold(int threshold);
    int RThreshold() const;
    // SThreshold n > 0: once an Output has left n or more bytes waiting, OnComm with CommEvent
    // kSend when fewer than n are left; 0: no transmit events.
    void setSThreshold(int threshold);
    int SThreshold() const;

    // Queues every byte for sending and returns without waiting for the line. Returns false
    // (errorString() says why) when the port is closed or the write fails.
    bool Output(const QByteArray& bytes);

    // Removes and returns the buffered received bytes (all of them with InputLen 0).
    QByteArray Input();

    // Whether setting the rate sets the rate of the line's far end (see
    // transport::ByteStream::setsLineRate): not over raw TCP, where the server's line keeps the
    // rate it was set to there. True while the port is closed.
    bool setsLineRate() const;
    // What a reply takes beyond its time on the line before it can be read here (a serial
    // server's forwarding and the network's round trip); none for a serial device, and none
    // while the port is closed.
    std::chrono::milliseconds replyAllowance() const;
    // The network's timing as measured on the line (transport::RoundTrip): the allowance above
    // comes from it. None for a serial device, and none while the port is closed.
    const transport::RoundTrip* roundTrip() const;
    // An answered request's round trip joins the line's measurements: from the request's
    // hand-over to the reply's last byte, of the request's and the reply's lengths at the line's
    // rate. Nothing for a serial device.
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
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv
