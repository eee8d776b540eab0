#pragma once

#include "line_setup.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qv::transport {
class RoundTrip;
}

namespace qv {

// One line (a serial device, or a line on a serial server) as a Qt object on its thread's event
// loop: the byte stream that transport::OpenStream gives, woken by socket notifiers, with a
// bounded receive buffer and a receive threshold.
//
// Received bytes are kept in the port's receive buffer (at most kInBufferSize bytes; bytes beyond
// that are dropped and overflowed() is delivered). With a receive threshold n > 0,
// thresholdReached() is delivered when bytes arrive and the buffer then holds n or more; with 0,
// never. Both are delivered from the event loop, one at a time: a handler connected to them is
// never re-entered, and an event that came while it ran is delivered after it has returned, if it
// still holds then.
//
// A line that disappears while open (a USB adapter pulled, the far end of a pseudo-terminal
// closed, a server's connection dropped) is noticed: the port is closed, lost() is delivered once
// and no further events come; lostReason() says why until the next open.
//
// A line that never stops sending (a wrong port, a streaming server) cannot hold the event loop:
// each wake-up on the line reads one bounded slice of what it holds, and the loop turns between
// slices, so timers and painting go on while the rest waits in the line.
class LinePort : public QObject {
    Q_OBJECT

public:
    static constexpr int kInBufferSize = 4096;

    explicit LinePort(QObject* parent = nullptr);
    ~LinePort() override;

    // Opens the line that `where` names at `format`, exclusively (another program, or another
    // instance of this tool, holding the device makes the open fail). Returns false with
    // errorString() set (the stream's words, naming the line) on failure; the port stays closed.
    //
    // A serial device opens at once, on this thread, without the event loop running. A serial
    // server (tcp://, rfc2217://) may take seconds to connect and to acknowledge the line's
    // settings: it is opened on a worker thread while this thread's event loop runs on without
    // user input, so that a window keeps painting and its timers keep running; open() still
    // returns only once the open has ended, and isOpening() is true meanwhile.
    bool open(const std::string& where, const transport::LineFormat& format);
    // Closes the line and discards what its buffers hold; quick for every kind of line. False
    // when the system refused the close (errorString() says why); the port is closed all the same.
    bool close();
    bool isOpen() const;
    bool isOpening() const;

    // The bytes received and not yet read. While a receive threshold is set, the line is asked to
    // hold bytes back until the ones that reach it are there, so that a reply wakes the event loop
    // once, not once a byte; bytesAvailable() and readAll() take in what it holds first: they see
    // every byte received so far, as if each had been read on arrival.
    qsizetype bytesAvailable() const;
    // Removes and returns every buffered byte.
    QByteArray readAll();
    // Discards every received byte not yet read, and what the line holds. Nothing while closed.
    void discardInput();

    void setReceiveThreshold(int threshold);
    int receiveThreshold() const;

    // Queues every byte for sending and returns without waiting for the line; what the line cannot
    // take yet waits for room. False (errorString() says why) when the port is closed or the write
    // is refused.
    bool write(const QByteArray& bytes);

    // Whether setting the rate sets the rate of the line's far end (see
    // transport::ByteStream::setsLineRate): not over raw TCP. True while closed.
    bool setsLineRate() const;
    // What a reply takes beyond its time on the line before it can be read here (a serial
    // server's forwarding and the network's round trip); none for a serial device and while closed.
    std::chrono::milliseconds replyAllowance() const;
    // The network's timing as measured on the line (transport::RoundTrip): the allowance above
    // comes from it. None for a serial device, and none while closed.
    const transport::RoundTrip* roundTrip() const;
    // An answered request's round trip joins the line's measurements: from the request's
    // hand-over to the reply's last byte, of the request's and the reply's lengths at the line's
    // rate. Nothing for a serial device.
    void noteAnswered(std::chrono::steady_clock::duration sinceHandOver, std::size_t requestBytes,
                      std::size_t replyBytes);
    // The address and port the open line reached on the network ("127.0.0.1:4001"); empty for a
    // local device and while closed.
    QString connectedAddress() const;

    QString errorString() const;
    // Why the line went away, after lost() and until the next open; empty otherwise.
    QString lostReason() const;

signals:
    void thresholdReached();
    // The receive buffer was full: bytes were dropped.
    void overflowed();
    // The line went away; the port is closed already.
    void lost();
    // An open has ended: `opened` says whether the port is open now.
    void openEnded(bool opened);
    // The port was closed, by close() or the loss of its line (not at destruction).
    void closed();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv
