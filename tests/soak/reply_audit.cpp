/*
 * Judges the bytes of one receive event against the reply a poll should have drawn, and tallies a
 * simulator's log line by line. Classify builds on CrcValid and HeaderMatches and tests the front
 * of the bytes, without searching further in, so a good reply behind noise is not found. The log
 * half works apart from it: SimLogTally::addLine picks the line's type from the text after the
 * time stamp, and CountFaults adds up the bracketed fault words.
 */
#include "reply_audit.h"

#include "crc16.h"

#include <cstddef>

namespace qv::soak {

std::string_view Name(ReplyKind kind) {
    switch (kind) {
    case ReplyKind::Good:
        return "good";
    case ReplyKind::BadCrc:
        return "bad CRC";
    case ReplyKind::Exception:
        return "exception";
    case ReplyKind::ExtraBytes:
        return "reply and more bytes";
    case ReplyKind::Misaligned:
        return "no reply at the front";
    case ReplyKind::WrongHeader:
        return "wrong address/function/count";
    }
    return "?";
}

bool CrcValid(std::span<const std::uint8_t> frame) {
    // Two check bytes need at least one byte before them; the subtractions below would wrap on a
    // shorter frame.
    if (frame.size() < 3) {
        return false;
    }
    const std::uint16_t crc = Crc16Register(frame.first(frame.size() - 2));
    // A register of 0x1234 must appear as 0x34, then 0x12.
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

namespace {

bool HeaderMatches(const PollShape& poll, std::span<const std::uint8_t> frame) {
    // Reads three bytes unchecked, so the caller must supply them; Classify passes at least five.
    return frame[0] == poll.station && frame[1] == poll.function && frame[2] == 2 * poll.count;
}

} // namespace

ReplyKind Classify(const PollShape& poll, std::span<const std::uint8_t> bytes) {
    // One register gives 2 * 1 + 5 = 7 bytes: three of header, two of data, two of CRC.
    const std::size_t expected = 2U * poll.count + 5U;
    constexpr std::size_t kExceptionLength = 5;
    // Tested before the length check, which would call a five-byte exception to a one-register
    // poll Misaligned. Function 3 is answered by 0x83 here; bytes after the fifth are ignored.
    if (bytes.size() >= kExceptionLength && bytes[0] == poll.station &&
        bytes[1] == (poll.function | 0x80) && CrcValid(bytes.first(kExceptionLength))) {
        return ReplyKind::Exception;
    }
    if (bytes.size() < expected) {
        return ReplyKind::Misaligned;
    }
    const auto front = bytes.first(expected);
    const bool crc = CrcValid(front);
    if (crc && HeaderMatches(poll, front)) {
        return bytes.size() == expected ? ReplyKind::Good : ReplyKind::ExtraBytes;
    }
    if (bytes.size() == expected) {
        // A matching header means a bad CRC here, since both being right has returned above.
        return HeaderMatches(poll, front) ? ReplyKind::BadCrc
                                          : (crc ? ReplyKind::WrongHeader : ReplyKind::Misaligned);
    }
    return ReplyKind::Misaligned;
}

namespace {

// The words between the brackets that follow `at`, each counted once.
void CountFaults(SimLogTally& t, std::string_view rest) {
    const std::size_t open = rest.find('[');
    const std::size_t close = rest.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return;
    }
    std::string_view words = rest.substr(open + 1, close - open - 1);
    while (!words.empty()) {
        const std::size_t blank = words.find(' ');
        const std::string_view word = words.substr(0, blank);
        if (word == "drop") {
            ++t.drop;
        } else if (word == "exception") {
            ++t.exception;
        } else if (word == "corrupt-crc") {
            ++t.corruptCrc;
        } else if (word == "truncate") {
            ++t.truncate;
        } else if (word == "garbage") {
            ++t.garbage;
        } else if (word == "duplicate") {
            ++t.duplicate;
        } else if (!word.empty()) {
            ++t.other;
        }
        // Without a further blank the word was the last and the loop ends; two blanks in a row
        // yield an empty word, which is not counted.
        words = blank == std::string_view::npos ? std::string_view{} : words.substr(blank + 1);
    }
}

} // namespace

void SimLogTally::addLine(std::string_view line) {
    // "HH:MM:SS.mmm what..."
    const std::size_t stamp = line.find(' ');
    if (stamp == std::string_view::npos) {
        return;
    }
    const std::string_view what = line.substr(stamp + 1);
    if (what.starts_with("rx ") || what == "rx") {
        ++requests;
    } else if (what.starts_with("tx")) {
        ++replies;
        CountFaults(*this, what);
    } else if (what.starts_with("no reply")) {
        ++unanswered;
        CountFaults(*this, what);
    }
}

} // namespace qv::soak
