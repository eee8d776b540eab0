#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::sim {

// Cuts MODBUS RTU requests out of the bytes that arrive on the line.
//
// RTU frames carry no length, so the length is read from the function code: 8 bytes for the
// reads (3, 4), the single write (6), the device information (0x26) and any other function the
// sensor does not know; 9 + byte count for the multiple write (0x10). A candidate whose CRC is
// wrong, or that cannot be a request at all, costs one byte and the search starts again at the
// next one. That is how the zero byte that the service tool sends after every poll, and any
// noise on the bus, fall away.
class RequestFramer {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::vector<std::uint8_t> bytes;
        Clock::time_point firstByteAt; // when its first byte was read, for pacing the reply
    };

    explicit RequestFramer(std::chrono::milliseconds gap) : gap_(gap) {}

    void append(std::span<const std::uint8_t> bytes, Clock::time_point at);

    // The next complete request at the front of the buffer. With lineIdle set, the line has
    // been silent for longer than the gap: a frame still incomplete then never completes, so it
    // is dropped byte by byte (a complete frame behind it is still found).
    std::optional<Frame> next(bool lineIdle);

    // When the buffered bytes go stale if nothing more arrives; none while the buffer is empty.
    std::optional<Clock::time_point> staleAt() const;

    // The bytes dropped since the last call, for the log.
    std::vector<std::uint8_t> takeDiscarded();

private:
    enum class Candidate { Complete, NeedMore, Invalid };
    Candidate classify(std::size_t& length) const;
    void dropFront(std::size_t count);

    std::chrono::milliseconds gap_;
    std::vector<std::uint8_t> buffer_;
    std::vector<Clock::time_point> arrivals_; // one per byte of buffer_
    std::vector<std::uint8_t> discarded_;
};

} // namespace qv::sim
