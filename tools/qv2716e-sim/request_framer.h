#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qv::sim {

// How the sensors' receivers cut requests out of the bytes on the line.
enum class Framing {
    // The real sensor's: a request is as long as its function code says, wherever it starts.
    Tolerant,
    // The MODBUS serial line standard's: a frame is everything between two silences of 3.5
    // characters, and it must be one request exactly.
    Strict,
};

// Cuts MODBUS RTU requests out of the bytes that arrive on the line.
//
// RTU frames carry no length, so the length is read from the function code: 8 bytes for the
// reads (3, 4), the single write (6), the device information (0x26) and any other function the
// sensor does not know; 9 + byte count for the multiple write (0x10).
//
// Tolerant framing: a candidate whose CRC is wrong, or that cannot be a request at all, costs
// one byte and the search starts again at the next one. That is how the zero byte that the
// service tool sends after every poll, and any noise on the bus, fall away.
//
// Strict framing: nothing is a frame until the line has been silent for 3.5 characters at the
// rate the bytes came at; then all the bytes since the last silence are one frame, taken only
// when it is exactly one request with a good CRC. The poll's trailing zero byte makes its frame
// one byte too long, so a standard slave never answers the service tool's poll. A frame longer
// than any request is dropped as it comes, so that a line that never falls silent holds no more
// than one request's bytes.
class RequestFramer {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::vector<std::uint8_t> bytes;
        Clock::time_point firstByteAt; // when its first byte was read, for pacing the reply
        Clock::time_point lastByteAt;  // when its last byte was read: the end of the request
        std::optional<int> lineBaud;   // the line's rate when its first byte came; none: unknown
    };

    // gap: the tolerant framing's silence after which a partial request is abandoned.
    // defaultBaud: the rate whose character time the strict framing uses when the line's own
    // rate is unknown.
    RequestFramer(Framing framing, std::chrono::milliseconds gap, int defaultBaud)
        : framing_(framing), gap_(gap), defaultBaud_(defaultBaud) {}

    void append(std::span<const std::uint8_t> bytes, Clock::time_point at,
                std::optional<int> lineBaud);

    // The next complete request at the front of the buffer. With lineIdle set, the line has
    // been silent since staleAt(): a frame still incomplete then never completes, so the
    // tolerant framing drops it byte by byte (a complete frame behind it is still found), and
    // the strict framing takes or drops the whole frame.
    std::optional<Frame> next(bool lineIdle);

    // When the buffered bytes go stale if nothing more arrives; none while the buffer is empty.
    std::optional<Clock::time_point> staleAt() const;

    // The bytes dropped since the last forgetDiscarded(), for the log. Kept in one buffer that
    // is reused, so that a line full of noise costs no allocation per read.
    std::span<const std::uint8_t> discarded() const { return discarded_; }
    void forgetDiscarded() { discarded_.clear(); }
    // The bytes dropped since the last call, handed over.
    std::vector<std::uint8_t> takeDiscarded() { return std::exchange(discarded_, {}); }

    // Drops every byte held and the frame in progress: a new network client starts on a line
    // that holds nothing of the one before.
    void clear();

private:
    struct Arrival {
        Clock::time_point at;
        std::optional<int> lineBaud;
    };
    enum class Candidate { Complete, NeedMore, Invalid };
    Candidate classify(std::size_t& length) const;
    std::optional<Frame> nextTolerant(bool lineIdle);
    std::optional<Frame> nextStrict(bool lineIdle);
    Frame takeFront(std::size_t length);
    void dropFront(std::size_t count);

    Framing framing_;
    std::chrono::milliseconds gap_;
    int defaultBaud_;
    std::vector<std::uint8_t> buffer_;
    std::vector<Arrival> arrivals_; // one per byte of buffer_
    std::vector<std::uint8_t> discarded_;
    // Strict framing: the last byte of a frame already too long to be a request. Its bytes are
    // dropped as they come, not kept, and the rest of it up to the silence with them.
    std::optional<Arrival> overlong_;
};

} // namespace qv::sim
