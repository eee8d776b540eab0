#pragma once

#include "com_ports.h"

#include <QString>

namespace qv {

// The window's view of which device each of the port numbers COM1 to COM25 opens: the
// numbering that the command line uses too (ComPorts), in the window's strings. The user may
// map a number to any device, such as /dev/ttyUSB0 or a /dev/serial/by-id link, or to a serial
// server on the network (tcp://HOST:PORT, rfc2217://HOST:PORT).
class PortMap {
public:
    static constexpr int kFirst = kFirstComPort;
    static constexpr int kLast = kLastComPort;

    PortMap() = default;
    explicit PortMap(ComPorts ports) : ports_(std::move(ports)) {}
    // Unmapped numbers open DEV_DIR/ttyS(n-1): a fake device tree's own dev folder, in tests.
    explicit PortMap(const QString& devDir) : ports_(devDir.toStdString()) {}

    // The device for port n (kFirst..kLast); an empty string outside that range.
    QString device(int n) const { return QString::fromStdString(ports_.device(n)); }
    // What the machine says of a mapped device, when anything: a built-in port's UART type
    // ("16550A"), the tty that an adapter's stable name points at ("/dev/ttyUSB0").
    QString detail(int n) const { return QString::fromStdString(ports_.detail(n)); }
    // "DEVICE  (DETAIL)", or the device alone: what the port list's tool tips and --list-ports
    // say of port n. Empty outside kFirst..kLast.
    QString describe(int n) const { return QString::fromStdString(ports_.describe(n)); }
    // One line "COMn  DESCRIPTION" for each mapped number, in order; empty when none is.
    QString listing() const { return QString::fromStdString(ports_.listing()); }

    bool isMapped(int n) const { return ports_.isMapped(n); }
    void map(int n, const QString& device, const QString& detail = {}) {
        ports_.map(n, device.toStdString(), detail.toStdString());
    }
    bool empty() const { return ports_.empty(); }

    static QString defaultDevice(int n) {
        return QString::fromStdString(ComPorts::DefaultDevice(n));
    }
    // Why `device` names no line a port can open (a URL of an unknown kind, a server without
    // its port, ...), naming what was given; empty when it names one.
    static QString problemWith(const QString& device);

private:
    ComPorts ports_;
};

} // namespace qv
