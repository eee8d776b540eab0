#include "tcp_stream.h"

namespace qv::transport {

bool TcpStream::open(const std::string& where, const transport::LineFormat& format) {
    // A new connection holds nothing that came before it.
    format_.reset(format);
    return connection_.connect(where, Scheme::Tcp, openInterrupt()) &&
           connection_.listenForParting(openInterrupt());
}

Result TcpStream::read(std::span<std::uint8_t> into) {
    const Result got = connection_.receive(into);
    if (got.status == Status::Done) {
        connection_.hear(into.first(got.bytes));
    }
    return got;
}

Result TcpStream::setFormat(const transport::LineFormat& format) {
    return format_.set(format, connection_.hostPort());
}

std::optional<transport::LineFormat> TcpStream::format() const {
    if (!connection_.isOpen()) {
        return std::nullopt;
    }
    return format_.get();
}

Result TcpStream::drain() {
    // The server has the bytes once it acknowledged them; when they leave its own line is not
    // told over raw TCP, and the rate they leave at is the one the server was set to.
    return connection_.waitSent(format_.get().baud);
}

Result TcpStream::discardInput() {
    // What is dropped is still heard: a server's parting words often come just before a discard.
    return connection_.receiveNow(
        kDiscardBound, [this](std::span<const std::uint8_t> piece) { connection_.hear(piece); });
}

} // namespace qv::transport
