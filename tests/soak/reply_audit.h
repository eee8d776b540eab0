#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::soak {

// What one receive event of a poll held, judged against the reply a sensor that heard the poll
// should give: address, function, byte count, two bytes a register and a valid CRC.
enum class ReplyKind {
    Good,        // exactly the expected reply
    BadCrc,      // the expected length and layout, the check bytes wrong
    Exception,   // an exception reply (function | 0x80) with a valid CRC
    ExtraBytes,  // a good reply followed by more bytes (a repeated reply, say)
    Misaligned,  // does not begin with a reply: noise in front, or the tail of a cut-off one
    WrongHeader, // the expected length and CRC, but another address, function or byte count
};
constexpr int kReplyKinds = 6;

std::string_view Name(ReplyKind kind);

struct PollShape {
    std::uint8_t station = 2;
    std::uint8_t function = 3;
    std::uint8_t count = 1;
};

ReplyKind Classify(const PollShape& poll, std::span<const std::uint8_t> bytes);

// Whether the frame ends in the CRC-16/MODBUS of the bytes before it, low-order byte first.
bool CrcValid(std::span<const std::uint8_t> frame);

// Tallies the simulator's -v log: the requests it took, the replies it sent and the faults it
// put on them ("tx [corrupt-crc garbage] ..." and "no reply [drop]").
struct SimLogTally {
    long long requests = 0;   // "rx" lines
    long long replies = 0;    // "tx" lines, with or without faults
    long long unanswered = 0; // "no reply" lines
    long long drop = 0;
    long long exception = 0;
    long long corruptCrc = 0;
    long long truncate = 0;
    long long garbage = 0;
    long long duplicate = 0;
    long long other = 0; // a fault word this tally does not know

    void addLine(std::string_view line);
    long long faults() const {
        return drop + exception + corruptCrc + truncate + garbage + duplicate + other;
    }
};

} // namespace qv::soak
