#include "tcp_stream.h"

#include <cerrno>

namespace qv::transport {

bool TcpStream::open(const std::string& where, const tty::LineFormat& format) {
    format_ = format;
    // A new connection holds nothing that came before it.
    formatProblem_.clear();
    return connection_.connect(where, Scheme::Tcp, openInterrupt());
}

Result TcpStream::setFormat(const tty::LineFormat& format) {
    if (format.baud <= 0) {
        formatProblem_ = "the rate " + std::to_string(format.baud) + " asked of " +
                         connection_.hostPort() + " is not a rate";
        return {Status::Failed, 0, EINVAL};
    }
    formatProblem_.clear();
    format_ = format;
    return {};
}

std::optional<tty::LineFormat> TcpStream::format() const {
    if (!connection_.isOpen()) {
        return std::nullopt;
    }
    return format_;
}

Result TcpStream::drain() {
    // The server has the bytes once it acknowledged them; when they leave its own line is not
    // told over raw TCP, and the rate they leave at is the one the server was set to.
    return connection_.waitSent(format_.baud);
}

Result TcpStream::discardInput() {
    return connection_.receiveNow(kDiscardBound, [](std::span<const std::uint8_t>) {});
}

} // namespace qv::transport
