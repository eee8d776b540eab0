#include "port_map.h"

#include "endpoint.h"

namespace qv {

// The transport's own reading of the name, so that what the command line takes is what the
// link opens.
QString PortMap::problemWith(const QString& device) {
    return QString::fromStdString(transport::ParseEndpoint(device.toStdString()).problem);
}

} // namespace qv
