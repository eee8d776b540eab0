#pragma once

// The simulator's request framer under fuzzing: any bytes, arriving in pieces at any times and
// rates, cut into requests by either framing, driven as the simulator drives it (after each read,
// the frames there are, with the line idle once staleAt() has passed), with a new client's
// clear() between. Every byte that came is accounted for, in order, as a frame or as dropped;
// each frame is one request with a good CRC and carries the times and rate of its own bytes;
// strict framing takes exactly the bursts between two silences that are one request each;
// tolerant framing finds every request that starts on an empty buffer and arrives before the
// line goes idle; and staleAt() is the last byte's time plus the framing's silence.

#include "crc16.h"
#include "line_timing.h"
#include "request_framer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::fuzz::sim_framer {

using Problems = std::vector<std::string>;
using Clock = sim::RequestFramer::Clock;

// The layout of one fuzz input. Byte 0: bit 0 strict framing, bits 1 to 3 the default rate,
// bits 4 and 5 the tolerant framing's gap. Then operations, each a byte c whose low three bits
// say what it is and whose high five bits k (0 to 31) its size:
//   0 to 3  the next k + 1 bytes arrive (one read)
//   4       time passes: kDelays[k]
//   5       the line's rate becomes kRates[k]
//   6       the simulator looks again at once
//   7       k == 0: a new client (clear()); else the next k + 5 bytes arrive with their CRC
inline constexpr std::array<int, 8> kDefaultRates = {9600, 2400, 4800, 19200, 115200, 1, 0, -5};
inline constexpr std::array<std::chrono::milliseconds, 4> kGaps = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(5), std::chrono::milliseconds(0),
    std::chrono::milliseconds(1000)};
inline constexpr std::array<std::chrono::microseconds, 32> kDelays = [] {
    std::array<std::chrono::microseconds, 32> delays{};
    // 0, then from 50 us up by about half each step to past a second: around every silence.
    std::int64_t us = 50;
    for (std::size_t i = 1; i < delays.size(); ++i) {
        delays[i] = std::chrono::microseconds(us);
        us += us / 2;
    }
    return delays;
}();
inline constexpr std::array<std::optional<int>, 16> kRates = {
    std::nullopt, 0,     -1,    1,     300,    1200,    2400,       4800,
    9600,         19200, 38400, 57600, 115200, 4000000, 2147483647, 14400};

struct Arrived {
    std::uint8_t byte = 0;
    Clock::time_point at;
    std::optional<int> baud;
    int epoch = 0; // how many looks at an idle line (or new clients) came before it
};

namespace detail {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    constexpr std::string_view kHex = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
        out += ' ';
    }
    return out;
}

// One MODBUS request exactly, as the sensor's receiver takes one: a function code below 0x80
// that is not 0, 8 bytes (9 + its byte count for a write of 1 to 123 registers), a good CRC.
inline bool IsOneRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || bytes[1] == 0 || bytes[1] >= 0x80) {
        return false;
    }
    std::size_t length = 8;
    if (bytes[1] == 0x10) {
        const unsigned count = (unsigned{bytes[4]} << 8) | bytes[5];
        if (count == 0 || count > 123 || bytes[6] != 2 * count) {
            return false;
        }
        length = 9 + bytes[6];
    }
    return bytes.size() == length && HasValidCrc(bytes);
}

} // namespace detail

// The framer driven by one input, and what it gave.
class Run {
public:
    explicit Run(std::span<const std::uint8_t> data)
        : strict_(!data.empty() && (data[0] & 1) != 0),
          defaultBaud_(data.empty() ? 9600 : kDefaultRates[(data[0] >> 1) & 7]),
          gap_(data.empty() ? kGaps[0] : kGaps[(data[0] >> 4) & 3]),
          framer_(strict_ ? sim::Framing::Strict : sim::Framing::Tolerant, gap_, defaultBaud_) {
        std::size_t i = 1;
        while (i < data.size()) {
            const std::uint8_t c = data[i++];
            const unsigned k = c >> 3;
            switch (c & 7) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const std::size_t n = std::min<std::size_t>(k + 1, data.size() - i);
                arrive(data.subspan(i, n));
                i += n;
                break;
            }
            case 4:
                now_ += kDelays[k];
                look();
                break;
            case 5:
                baud_ = kRates[k % kRates.size()];
                break;
            case 6:
                look();
                break;
            default:
                if (k == 0) {
                    newClient();
                } else {
                    const std::size_t n = std::min<std::size_t>(k + 5, data.size() - i);
                    std::vector<std::uint8_t> request(data.begin() + static_cast<std::ptrdiff_t>(i),
                                                      data.begin() +
                                                          static_cast<std::ptrdiff_t>(i + n));
                    AppendCrc(request);
                    arrive(request);
                    i += n;
                }
                break;
            }
        }
        // The line falls silent for good (at 1 baud a frame's silence is 38.5 s): everything
        // held is taken or dropped.
        now_ += std::chrono::seconds(1);
        look();
        if (const std::optional<Clock::time_point> stale = framer_.staleAt()) {
            now_ = std::max(now_, *stale);
            look();
        }
        if (framer_.staleAt()) {
            problems_.push_back("bytes still held once the line was silent past staleAt()");
        }
        checkAccounts();
        if (strict_) {
            checkStrict();
        } else {
            checkTolerant();
        }
    }

    const Problems& problems() const { return problems_; }

private:
    struct Output {
        bool frame = false;
        std::size_t first = 0; // index into arrived_
        std::size_t size = 0;
        sim::RequestFramer::Frame taken;
    };

    std::chrono::microseconds silence() const {
        if (!strict_) {
            return gap_;
        }
        const int baud = lastBaud_.value_or(0) > 0 ? *lastBaud_ : defaultBaud_;
        return std::chrono::duration_cast<std::chrono::microseconds>(FrameSilence(baud));
    }

    void arrive(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty() && accounted_ == arrived_.size()) {
            emptyAt_.push_back(arrived_.size());
        }
        for (const std::uint8_t b : bytes) {
            arrived_.push_back({b, now_, baud_, epoch_});
        }
        if (!bytes.empty()) {
            lastAt_ = now_;
            lastBaud_ = baud_;
        }
        framer_.append(bytes, now_, baud_);
        look();
    }

    void newClient() {
        framer_.clear();
        takeDiscarded();
        ++epoch_;
        boundaries_.push_back({arrived_.size(), true});
    }

    // What the simulator does after each wake-up.
    void look() {
        const std::optional<Clock::time_point> stale = framer_.staleAt();
        if (stale) {
            // The last byte's time plus the silence; a strict frame too long to keep counts
            // from its last byte as well.
            if (!lastAt_ || *stale != *lastAt_ + silence()) {
                problems_.push_back("staleAt() is not the last byte's time plus the silence");
            }
        }
        const bool idle = stale && now_ >= *stale;
        while (std::optional<sim::RequestFramer::Frame> frame = framer_.next(idle)) {
            takeDiscarded();
            outputs_.push_back({true, accounted_, frame->bytes.size(), *frame});
            accounted_ += frame->bytes.size();
        }
        takeDiscarded();
        if (idle) {
            ++epoch_;
            boundaries_.push_back({arrived_.size(), false});
        }
    }

    void takeDiscarded() {
        const std::vector<std::uint8_t> dropped = framer_.takeDiscarded();
        if (!dropped.empty()) {
            Output out;
            out.first = accounted_;
            out.size = dropped.size();
            out.taken.bytes.assign(dropped.begin(), dropped.end());
            outputs_.push_back(std::move(out));
            accounted_ += dropped.size();
        }
    }

    // Every byte is a frame's or dropped, in the order it came; each frame is one request and
    // carries its own bytes' times and rate.
    void checkAccounts() {
        std::size_t at = 0;
        for (const Output& out : outputs_) {
            for (std::size_t j = 0; j < out.size; ++j, ++at) {
                if (at >= arrived_.size() || out.taken.bytes[j] != arrived_[at].byte) {
                    problems_.push_back(std::string(out.frame ? "a frame" : "the dropped bytes") +
                                        " at byte " + std::to_string(at) +
                                        " are not the bytes that came there");
                    return;
                }
            }
            if (!out.frame) {
                continue;
            }
            const std::span<const std::uint8_t> bytes(out.taken.bytes);
            if (!detail::IsOneRequest(bytes)) {
                problems_.push_back("a frame that is not one request: " + detail::Hex(bytes));
            }
            const Arrived& first = arrived_[out.first];
            const Arrived& last = arrived_[out.first + out.size - 1];
            if (out.taken.firstByteAt != first.at || out.taken.lastByteAt != last.at ||
                out.taken.lineBaud != first.baud) {
                problems_.push_back("the frame at byte " + std::to_string(out.first) +
                                    " carries other times or another rate than its bytes'");
            }
        }
        if (at != arrived_.size()) {
            problems_.push_back(std::to_string(arrived_.size() - at) +
                                " bytes neither framed nor dropped");
        }
    }

    // Strict framing: exactly the bursts that end in a silence and are one request each, and
    // nothing else (a new client drops what was held).
    void checkStrict() {
        std::vector<std::pair<std::size_t, std::size_t>> want;
        std::size_t start = 0;
        for (const auto& [end, newClient] : boundaries_) {
            if (end > start && !newClient) {
                std::vector<std::uint8_t> burst;
                for (std::size_t j = start; j < end; ++j) {
                    burst.push_back(arrived_[j].byte);
                }
                if (detail::IsOneRequest(burst)) {
                    want.emplace_back(start, end - start);
                }
            }
            start = end;
        }
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const Output& out : outputs_) {
            if (out.frame) {
                got.emplace_back(out.first, out.size);
            }
        }
        if (got != want) {
            problems_.push_back("strict framing took " + std::to_string(got.size()) +
                                " frames where the bursts between silences hold " +
                                std::to_string(want.size()) + " requests");
        }
    }

    // Tolerant framing: a request that starts when nothing is held and has all come before the
    // line goes idle is found, whole, where it starts.
    void checkTolerant() {
        std::vector<bool> frameAt(arrived_.size() + 1, false);
        std::vector<bool> emptyBefore(arrived_.size() + 1, false);
        for (const Output& out : outputs_) {
            if (out.frame) {
                frameAt[out.first] = true;
            }
        }
        // Nothing is held before a byte when every byte before it was accounted for by the time
        // it came: a byte that came when the framer held nothing starts a new search.
        for (const std::size_t p : emptyAt_) {
            emptyBefore[p] = true;
        }
        for (std::size_t p = 0; p < arrived_.size(); ++p) {
            if (!emptyBefore[p] || frameAt[p]) {
                continue;
            }
            for (const std::size_t length : {std::size_t{8}, std::size_t{0}}) {
                std::size_t n = length;
                if (n == 0) {
                    if (p + 7 > arrived_.size() || arrived_[p + 1].byte != 0x10) {
                        continue;
                    }
                    n = 9 + arrived_[p + 6].byte;
                }
                if (p + n > arrived_.size() || arrived_[p].epoch != arrived_[p + n - 1].epoch) {
                    continue;
                }
                std::vector<std::uint8_t> candidate;
                for (std::size_t j = p; j < p + n; ++j) {
                    candidate.push_back(arrived_[j].byte);
                }
                if (detail::IsOneRequest(candidate)) {
                    problems_.push_back("the request at byte " + std::to_string(p) +
                                        ", which came on an empty buffer, was not found: " +
                                        detail::Hex(candidate));
                }
            }
        }
    }

    bool strict_;
    int defaultBaud_;
    std::chrono::milliseconds gap_;
    sim::RequestFramer framer_;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    std::optional<int> baud_ = 9600;
    std::optional<Clock::time_point> lastAt_;
    std::optional<int> lastBaud_;
    int epoch_ = 0;
    std::vector<Arrived> arrived_;
    // Where a silence (false) or a new client (true) fell: the number of bytes before it.
    std::vector<std::pair<std::size_t, bool>> boundaries_;
    std::vector<std::size_t> emptyAt_; // bytes that came when nothing was held
    std::vector<Output> outputs_;
    std::size_t accounted_ = 0;
    Problems problems_;
};

inline Problems Check(std::span<const std::uint8_t> data) {
    return Run(data).problems();
}

} // namespace qv::fuzz::sim_framer
