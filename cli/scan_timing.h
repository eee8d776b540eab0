#pragma once

#include <chrono>
#include <cstddef>

namespace qv::cli {

// How long a scan waits for each reply by default. A scan is mostly waiting at addresses where
// nobody answers, so the wait is cut to what a present sensor needs at the line's rate instead
// of the one second the other commands allow. --timeout replaces it for slow converters.
//
// Header only, so that the scan benchmark computes its floor from the same figures.

// Ten bits a character (start, eight data, stop), rounded up to whole microseconds.
constexpr std::chrono::microseconds ScanCharacterTime(int baud) {
    return std::chrono::microseconds((10 * 1'000'000 + baud - 1) / baud);
}

// From the end of the request to the first reply byte: the sensor's own turnaround and the
// latency timer of a USB serial adapter (16 ms by default), which holds received bytes back.
constexpr std::chrono::milliseconds kScanTurnaround{20};

// The one-register poll's reply: address, function, byte count, one register, CRC.
constexpr std::size_t kScanPollReplyBytes = 7;
// The device information's reply.
constexpr std::size_t kScanInfoReplyBytes = 16;

// turnaround + the reply's wire time + 3.5 characters of silence that end the frame, rounded up
// to whole milliseconds. At 9600 baud a character is 1042 us: 20 ms + 7 x 1042 us + 3.5 x
// 1042 us = 30.94 ms, so 31 ms for the poll and 41 ms for the device information; at 19200 26 ms,
// at 4800 42 ms, at 2400 64 ms.
constexpr std::chrono::milliseconds ScanReplyTimeout(int baud, std::size_t replyBytes) {
    const std::chrono::microseconds character = ScanCharacterTime(baud);
    const auto replyAndSilence = character * static_cast<long long>(replyBytes) + character * 7 / 2;
    return std::chrono::ceil<std::chrono::milliseconds>(kScanTurnaround + replyAndSilence);
}

static_assert(ScanReplyTimeout(9600, kScanPollReplyBytes) == std::chrono::milliseconds(31));
static_assert(ScanReplyTimeout(9600, kScanInfoReplyBytes) == std::chrono::milliseconds(41));
static_assert(ScanReplyTimeout(19200, kScanPollReplyBytes) == std::chrono::milliseconds(26));
static_assert(ScanReplyTimeout(2400, kScanPollReplyBytes) == std::chrono::milliseconds(64));

} // namespace qv::cli
