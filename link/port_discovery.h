#pragma once

#include "port_map.h"

#include <QString>

namespace qv {

// The serial ports of this machine as the window numbers them: the numbering the command line
// uses too (ComPorts::Numbered over the machine's ttys), so that COMn is the same device in
// both programs. Everything is read below a root directory: the machine's (tty::DeviceRoot),
// or a fake device tree in tests.
class PortDiscovery {
public:
    PortDiscovery();
    explicit PortDiscovery(QString root);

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
