/*
 * Puts three bytes together and has AppendCrc add the CRC; a refused function 0x03 goes out as
 * 0x83.
 */
#include "rtu_frame.h"

#include "crc16.h"

namespace qv::sim {

std::vector<std::uint8_t> ExceptionReply(std::uint8_t address, std::uint8_t function,
                                         std::uint8_t code) {
    std::vector<std::uint8_t> reply{address, static_cast<std::uint8_t>(function | 0x80), code};
    AppendCrc(reply);
    return reply;
}

} // namespace qv::sim
