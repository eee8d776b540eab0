/*
 * Picks the stream class from the parsed scheme, then opens it; the choice rests on the parse
 * alone, before anything is connected.
 */
#include "open_stream.h"

#include "endpoint.h"
#include "modbus_tcp_stream.h"
#include "rfc2217_stream.h"
#include "tcp_stream.h"
#include "tty_stream.h"

namespace qv::transport {

std::unique_ptr<ByteStream>
OpenStream(const std::string& where, const transport::LineFormat& format, OpenInterrupt interrupt) {
    const EndpointParse parse = ParseEndpoint(where);
    std::unique_ptr<ByteStream> stream;
    if (!parse.ok) {
        // A TcpStream refuses such a name with the parse's own problem, and stays closed.
        stream = std::make_unique<TcpStream>();
    } else if (parse.endpoint.scheme == Scheme::Tcp) {
        stream = std::make_unique<TcpStream>();
    } else if (parse.endpoint.scheme == Scheme::Rfc2217) {
        stream = std::make_unique<Rfc2217Stream>();
    } else if (parse.endpoint.scheme == Scheme::ModbusTcp) {
        stream = std::make_unique<ModbusTcpStream>();
    } else {
        stream = std::make_unique<tty::TtyStream>();
    }
    // Must come before open(), whose waits on the network consult the interrupt.
    stream->setOpenInterrupt(std::move(interrupt));
    // The result is not checked here, because the closed stream itself carries the failure to the
    // caller.
    stream->open(where, format);
    return stream;
}

bool OpenWaitsOnTheNetwork(const std::string& where) {
    const EndpointParse parse = ParseEndpoint(where);
    // A name that does not parse gives false: its open is refused without any wait.
    return parse.ok && parse.endpoint.scheme != Scheme::Device;
}

} // namespace qv::transport
