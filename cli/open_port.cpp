/*
 * Opens the serial port with the stop signal passed in and, when verbose, tells on stderr the
 * address reached, if the port reports one.
 */
#include "open_port.h"

#include <cstdio>

namespace qv::cli {

SerialPort OpenPort(const CliOptions& options, const StopSignal& stop) {
    SerialPort port(options.port, options.baud, &stop);
    if (options.verbose) {
        if (const std::string reached = port.connectedAddress(); !reached.empty()) {
            std::fprintf(stderr, "qv2716e-cli: connected to %s (%s)\n", reached.c_str(),
                         options.port.c_str());
        }
    }
    return port;
}

} // namespace qv::cli
