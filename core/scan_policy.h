#pragma once

#include "line_timing.h"
#include "reply_check.h"
#include "sensor_facts.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qv {

// How a bus scan looks for devices, the same for the window and the command line, so that both
// report the same bus the same way.
//
// Each address gets the one-register poll of register 0 (function 3) as a standard eight-byte
// frame: the window's own poll carries a trailing 0x00, which a device that frames strictly
// takes for the start of a broken frame. A device found is then asked for its information.
namespace scan {

// The probe: register 0, one register; its reply is 7 bytes.
inline constexpr std::uint8_t kProbeFunction = 3;
inline constexpr std::uint8_t kProbeStart = 0;
inline constexpr std::uint8_t kProbeCount = 1;
inline constexpr std::size_t kProbeReplyLength = kReadReplyOverhead + 2 * kProbeCount;

// A scan is mostly waiting at addresses where nobody answers, so the wait is cut to what a
// present sensor needs at the line's rate, counted from the end of the request: the turnaround,
// the reply's characters and the 3.5 characters of silence that end it, rounded up to whole
// milliseconds. At 9600 baud a character is 1042 us: 20 ms + 7 x 1042 us + 3646 us = 30.94 ms,
// so 31 ms for the probe and 41 ms for the device information; at 19200 26 ms, at 4800 42 ms,
// at 2400 64 ms.
constexpr std::chrono::milliseconds ReplyWait(int baud, std::size_t replyBytes) {
    return std::chrono::ceil<std::chrono::milliseconds>(kTurnaround + WireTime(replyBytes, baud) +
                                                        FrameSilence(baud));
}

// The same wait counted from the moment the request is handed to the line, for a master whose
// timer starts before the request has gone out: the request's own characters come first.
constexpr std::chrono::milliseconds ReplyWaitFromWrite(int baud, std::size_t requestBytes,
                                                       std::size_t replyBytes) {
    return std::chrono::ceil<std::chrono::milliseconds>(WireTime(requestBytes, baud) + kTurnaround +
                                                        WireTime(replyBytes, baud) +
                                                        FrameSilence(baud));
}

static_assert(ReplyWait(9600, kProbeReplyLength) == std::chrono::milliseconds(31));
static_assert(ReplyWait(9600, kDeviceInfoReplyLength) == std::chrono::milliseconds(41));
static_assert(ReplyWait(19200, kProbeReplyLength) == std::chrono::milliseconds(26));
static_assert(ReplyWait(4800, kProbeReplyLength) == std::chrono::milliseconds(42));
static_assert(ReplyWait(2400, kProbeReplyLength) == std::chrono::milliseconds(64));

// How many times an address whose answer fails its checks is asked before it is called garbled.
inline constexpr int kAttemptsForGarbled = 2;

// What one probe's reply makes of its address.
enum class ProbeOutcome {
    Nobody,          // silence: nobody at this address
    Device,          // a good reply
    ExceptionDevice, // an exception reply: a device that answered at its own address
    AskAgain,        // bytes that fail a check: ask once more
    Garbled,         // failed a check twice: noise, or two devices at one address; not counted
};

// The probe's outcome from its reply's verdict (and an exception reply's code), on the first ask
// (`attempt` 1) or the second.
// A sensor's reply hit by noise answers properly the second time; noise, or two devices
// answering together, fails again. Silence after a garbled first answer is nobody.
// A MODBUS TCP gateway's own exceptions (0x0A, 0x0B) say that no device answered there: nobody.
constexpr ProbeOutcome Classify(ReplyVerdict verdict, int attempt, std::uint8_t exceptionCode = 0) {
    switch (verdict) {
    case ReplyVerdict::Answered:
        return ProbeOutcome::Device;
    case ReplyVerdict::Exception:
        if (IsGatewayException(exceptionCode)) {
            return ProbeOutcome::Nobody;
        }
        return ProbeOutcome::ExceptionDevice;
    case ReplyVerdict::Timeout:
        return ProbeOutcome::Nobody;
    default:
        return attempt < kAttemptsForGarbled ? ProbeOutcome::AskAgain : ProbeOutcome::Garbled;
    }
}

} // namespace scan
} // namespace qv
