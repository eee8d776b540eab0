#pragma once

#include "port_map.h"

#include <QString>

namespace qv {

// The serial ports of this machine, numbered COM1 to COM25 as Windows numbers them, so that a
// technician's USB adapter has a number in the port list without any option:
// - each built-in port ttySk that really exists (the kernel knows its UART's type) keeps
//   COM(k+1);
// - each USB or ACM adapter present takes the lowest number left, in the order of its stable
//   name in /dev/serial/by-id, so that the same adapters get the same numbers whatever order
//   they were plugged in; adapters without a stable name (no udev) follow, in the order of the
//   kernel's numbers;
// - what finds no number (beyond COM25) is left out.
// Everything is read below a root directory: "/" on the machine, a fake device tree in tests.
class PortDiscovery {
public:
    explicit PortDiscovery(QString root = QStringLiteral("/"));

    // The numbers of the ports found, each with its detail; the numbers left open keep
    // ROOT/dev/ttyS(n-1), which does not really exist.
    PortMap numbering() const;

    // The ports the window uses: the user's own mapping when there is one (any --port turns the
    // automatic numbering off, so that a mapping given means exactly what it says), otherwise
    // the numbering.
    PortMap inForce(const PortMap& given) const;

private:
    QString root_;
};

} // namespace qv
