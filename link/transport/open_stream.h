#pragma once

#include "byte_stream.h"

#include <memory>
#include <string>

namespace qv::transport {

// The line that the user named, opened at the format: a serial device by its path, a serial
// server's raw TCP port (tcp://HOST:PORT) or a serial server with the COM-PORT-OPTION
// (rfc2217://HOST:PORT). The kinds of line are told apart here, and only here. Never null: a
// line that cannot be had, or a name that is refused, comes back closed, its openFailure() and
// openError() saying why. `interrupt` says what may end an open that waits on the network.
std::unique_ptr<ByteStream> OpenStream(const std::string& where,
                                       const transport::LineFormat& format,
                                       OpenInterrupt interrupt = {});

// Whether opening the line that `where` names waits on something beyond this machine (a server
// on the network: seconds to connect and to set its line up), so that a caller with an event
// loop to keep alive opens it on another thread. A local device opens at once.
bool OpenWaitsOnTheNetwork(const std::string& where);

} // namespace qv::transport
