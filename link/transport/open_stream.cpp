#include "open_stream.h"

#include "tty_stream.h"

namespace qv::transport {

std::unique_ptr<ByteStream> OpenStream(const std::string& where, const tty::LineFormat& format) {
    std::unique_ptr<ByteStream> stream = std::make_unique<tty::TtyStream>();
    stream->open(where, format);
    return stream;
}

} // namespace qv::transport
