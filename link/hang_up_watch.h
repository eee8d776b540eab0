#pragma once

#include <QObject>
#include <QSerialPort>

#include <utility>

class QSocketNotifier;

namespace qv {

// The platform's handle of an open port: a descriptor on Unix, a HANDLE on Windows.
using PortHandle = decltype(std::declval<const QSerialPort&>().handle());

// Notices that an open serial device was hung up or removed: a USB adapter pulled out, the far
// end of a pseudo-terminal closed. QSerialPort does not always report it: a hung-up terminal
// reads as end of file, which QSerialPort takes for "nothing to read" and then polls again at
// once, for ever. The watch looks at the line whenever the device wakes the event loop.
class HangUpWatch : public QObject {
    Q_OBJECT

public:
    explicit HangUpWatch(QObject* parent = nullptr);
    ~HangUpWatch() override;

    // Starts watching the device behind `handle`; the handle stays the caller's.
    void watch(PortHandle handle);
    // Stops watching. Not to be called from a slot of hungUp.
    void stop();

signals:
    // Emitted once per watch when the line has gone.
    void hungUp();

private:
    void checkLine();

    int fd_ = -1; // a duplicate of the watched handle
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace qv
