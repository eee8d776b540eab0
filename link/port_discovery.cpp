/*
 * Turns a root directory into numbered ports; only the root is kept between calls, so each
 * numbering asks the tty survey again.
 */
#include "port_discovery.h"

#include "tty_survey.h"

#include <utility>

namespace qv {

PortDiscovery::PortDiscovery() : root_(QString::fromStdString(tty::DeviceRoot())) {}

PortDiscovery::PortDiscovery(QString root) : root_(std::move(root)) {}

PortMap PortDiscovery::numbering() const {
    return PortMap(tty::MachinePorts(root_.toStdString()));
}

PortMap PortDiscovery::inForce(const PortMap& given) const {
    return given.empty() ? numbering() : given;
}

} // namespace qv
