#pragma once

#include <QMap>
#include <QString>

namespace qv {

// Which device each of the port numbers COM1 to COM25 opens. A number that nothing maps opens
// /dev/ttyS(n-1) on Linux (COMn on Windows); the user may map a number to any device, such as
// /dev/ttyUSB0 or a /dev/serial/by-id link, or to a serial server on the network
// (tcp://HOST:PORT, rfc2217://HOST:PORT), and PortDiscovery maps the ports it finds.
class PortMap {
public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 25;

    PortMap() = default;
    // Unmapped numbers open DEV_DIR/ttyS(n-1): a fake device tree's own dev folder, in tests.
    explicit PortMap(QString devDir);

    // The device for port n (kFirst..kLast); an empty string outside that range.
    QString device(int n) const;
    // What the machine says of a mapped device, when anything: a built-in port's UART type
    // ("16550A"), the tty that an adapter's stable name points at ("/dev/ttyUSB0").
    QString detail(int n) const;
    // "DEVICE  (DETAIL)", or the device alone: what the port list's tool tips and --list-ports
    // say of port n. Empty outside kFirst..kLast.
    QString describe(int n) const;
    // One line "COMn  DESCRIPTION" for each mapped number, in order; empty when none is.
    QString listing() const;

    bool isMapped(int n) const;
    void map(int n, const QString& device, const QString& detail = {});
    bool empty() const { return mapped_.isEmpty(); }

    static QString defaultDevice(int n);
    // Why `device` names no line a port can open (a URL of an unknown kind, a server without
    // its port, ...), naming what was given; empty when it names one.
    static QString problemWith(const QString& device);

private:
    struct Entry {
        QString device;
        QString detail;
    };
    QString devDir_;
    QMap<int, Entry> mapped_;
};

} // namespace qv
