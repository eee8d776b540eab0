#include "request_framer.h"

#include "line_timing.h"
#include "reply_check.h"
#include "rtu_frame.h"

#include <utility>

namespace qv::sim {
namespace {

constexpr std::uint16_t kMaxWriteRegisters = 123;
// The longest request: a write of 123 registers, 9 + 246 bytes.
constexpr std::size_t kMaxRequestLength = 9 + 2 * kMaxWriteRegisters;
} // namespace

void RequestFramer::append(std::span<const std::uint8_t> bytes, Clock::time_point at,
                           std::optional<int> lineBaud) {
    if (bytes.empty()) {
        return;
    }
    if (framing_ == Framing::Strict &&
        (overlong_ || buffer_.size() + bytes.size() > kMaxRequestLength)) {
        // No request is this long: the frame is dropped as it comes, and only the time of its
        // last byte is kept, to tell when the line falls silent.
        dropFront(buffer_.size());
        discarded_.insert(discarded_.end(), bytes.begin(), bytes.end());
        overlong_ = Arrival{at, lineBaud};
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    arrivals_.insert(arrivals_.end(), bytes.size(), Arrival{at, lineBaud});
}

void RequestFramer::clear() {
    dropFront(buffer_.size());
    overlong_.reset();
}

RequestFramer::Candidate RequestFramer::classify(std::size_t& length) const {
    if (buffer_.size() < 2) {
        return Candidate::NeedMore;
    }
    const std::uint8_t function = buffer_[1];
    if (function == 0 || function >= 0x80) {
        return Candidate::Invalid; // no request carries these; 0x80 and up are exceptions
    }
    const std::optional<std::size_t> frameLength = RequestFrameLength(buffer_);
    if (!frameLength) {
        return Candidate::NeedMore;
    }
    if (function == 0x10) {
        // Check the header before waiting for a body it announces, so that a stray 0x10 does
        // not hold up the requests behind it for a long byte count.
        const std::uint16_t count = Word(buffer_, 4);
        const std::uint8_t byteCount = buffer_[6];
        if (count == 0 || count > kMaxWriteRegisters || byteCount != 2 * count) {
            return Candidate::Invalid;
        }
    }
    length = *frameLength;
    if (buffer_.size() < length) {
        return Candidate::NeedMore;
    }
    return HasValidCrc(std::span(buffer_).first(length)) ? Candidate::Complete : Candidate::Invalid;
}

std::optional<RequestFramer::Frame> RequestFramer::next(bool lineIdle) {
    return framing_ == Framing::Strict ? nextStrict(lineIdle) : nextTolerant(lineIdle);
}

std::optional<RequestFramer::Frame> RequestFramer::nextTolerant(bool lineIdle) {
    while (!buffer_.empty()) {
        std::size_t length = 0;
        switch (classify(length)) {
        case Candidate::Complete:
            return takeFront(length);
        case Candidate::NeedMore:
            if (!lineIdle) {
                return std::nullopt;
            }
            dropFront(1);
            break;
        case Candidate::Invalid:
            dropFront(1);
            break;
        }
    }
    return std::nullopt;
}

std::optional<RequestFramer::Frame> RequestFramer::nextStrict(bool lineIdle) {
    if (lineIdle) {
        overlong_.reset(); // the silence ends the frame that was too long
    }
    if (!lineIdle || buffer_.empty()) {
        return std::nullopt;
    }
    std::size_t length = 0;
    if (classify(length) == Candidate::Complete && length == buffer_.size()) {
        return takeFront(length);
    }
    dropFront(buffer_.size());
    return std::nullopt;
}

RequestFramer::Frame RequestFramer::takeFront(std::size_t length) {
    Frame frame{{buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length)},
                arrivals_.front().at,
                arrivals_[length - 1].at,
                arrivals_.front().lineBaud};
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(length));
    return frame;
}

std::optional<RequestFramer::Clock::time_point> RequestFramer::staleAt() const {
    if (arrivals_.empty() && !overlong_) {
        return std::nullopt;
    }
    const Arrival& last = overlong_ ? *overlong_ : arrivals_.back();
    if (framing_ == Framing::Tolerant) {
        return last.at + gap_;
    }
    const int baud = last.lineBaud.value_or(0) > 0 ? *last.lineBaud : defaultBaud_;
    return last.at + std::chrono::duration_cast<Clock::duration>(FrameSilence(baud));
}

void RequestFramer::dropFront(std::size_t count) {
    discarded_.insert(discarded_.end(), buffer_.begin(),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace qv::sim
