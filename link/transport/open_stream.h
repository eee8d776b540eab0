#pragma once

#include "byte_stream.h"

#include <memory>
#include <string>

namespace qv::transport {

// The line that the user named, opened at the format: today a serial device's path. A kind of
// line reached another way (a serial device server, by its URL) is told apart here, and only
// here. Never null: a line that cannot be had comes back closed, its openFailure() and
// openError() saying why.
std::unique_ptr<ByteStream> OpenStream(const std::string& where, const tty::LineFormat& format);

} // namespace qv::transport
