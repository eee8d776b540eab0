#pragma once

namespace qv::transport {

// Mark and space parity send a parity bit that is always 1 or always 0.
enum class Parity { None, Even, Odd, Mark, Space };

// The framing of characters on a line, whatever carries it: a serial device sets it on its
// UART, a serial server over RFC 2217 on its own. The sensor's bus runs 8N1 at 2400 to 19200
// baud.
struct LineFormat {
    int baud = 9600;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
};

} // namespace qv::transport
