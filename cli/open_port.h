#pragma once

#include "cli_options.h"
#include "serial_port.h"
#include "stop_signal.h"

namespace qv::cli {

// The line the options name, opened at their rate, the stop signals let into every wait of the
// open (a name lookup, a connect, a server's negotiation). With --verbose, the address a line on
// the network reached. Throws PortError (Stage::Open) when the line cannot be had, and
// StopRequested when a stop signal came first.
SerialPort OpenPort(const CliOptions& options, const StopSignal& stop);

} // namespace qv::cli
