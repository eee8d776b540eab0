/*
 * Checks what came after a request and yields nothing for exactly one good reply, else a fault
 * with its reason in words. JudgeReply has JudgeFront test a single frame at the front, then looks
 * at what surrounds it. If the front holds no well-formed frame, it tries later starting points,
 * to tell noise before a reply from a damaged reply. No state is kept between calls.
 */
#include "expected_reply.h"

#include "crc16.h"
#include "function_codes.h"

#include <cstdio>

namespace qv::cli {
namespace {

using namespace qv::function_code;

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFU);
    return text;
}

std::string Bytes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The frame at the front of the bytes, judged on its own; bytes after it do not count here.
struct FrontFrame {
    std::size_t length = 0;
    bool wellFormed = false; // CRC, address and function right
    std::optional<Fault> fault;
};

// The second byte settles the length first: for function 3, 0x83 there means five bytes, anything
// else want.length, which must be at least 2 for the CRC arithmetic. The CRC comes before address
// and function, since damaged bytes would make both misleading.
FrontFrame JudgeFront(std::span<const std::uint8_t> bytes, const ExpectedReply& want) {
    FrontFrame f;
    const std::uint8_t exceptionFunction = want.function | kExceptionBit;
    const bool exception = bytes.size() >= 2 && bytes[1] == exceptionFunction;
    f.length = exception ? kExceptionReplyLength : want.length;
    if (bytes.size() < f.length) {
        f.fault = Fault{
            FaultKind::ShortReply, std::to_string(bytes.size()) + " of " + Bytes(f.length), {}};
        return f;
    }
    const std::span<const std::uint8_t> frame = bytes.first(f.length);
    const unsigned computed = Crc16Register(frame.first(f.length - 2));
    // The CRC travels low byte first: 34 12 at the end reads as 0x1234.
    const unsigned carried = frame[f.length - 2] | (frame[f.length - 1] << 8);
    if (computed != carried) {
        f.fault =
            Fault{FaultKind::BadCrc, "check " + Hex4(carried) + ", expected " + Hex4(computed), {}};
        return f;
    }
    if (want.address && frame[0] != *want.address) {
        f.fault = Fault{FaultKind::WrongAddress,
                        "from station " + std::to_string(frame[0]) + ", expected " +
                            std::to_string(*want.address),
                        {}};
        return f;
    }
    if (!exception && frame[1] != want.function) {
        f.fault = Fault{FaultKind::WrongFunction,
                        "function " + std::to_string(frame[1]) + ", expected " +
                            std::to_string(want.function),
                        {}};
        return f;
    }
    // Set before the exception and content checks: a frame with either fault is still a frame, so
    // JudgeReply does not search behind it.
    f.wellFormed = true;
    if (exception) {
        const std::uint8_t code = frame[2];
        Fault fault{FaultKind::Exception, {}, {}, code};
        char number[4];
        std::snprintf(number, sizeof number, "%02X", code);
        fault.detail = std::string(number) + " (" + std::string(ExceptionName(code)) + ")";
        f.fault = std::move(fault);
        return f;
    }
    if (want.content) {
        if (const std::optional<std::string> why = want.content(frame)) {
            f.fault = Fault{FaultKind::BadReply, *why, {}};
        }
    }
    return f;
}

} // namespace

std::optional<Fault> JudgeReply(std::span<const std::uint8_t> bytes, const ExpectedReply& want) {
    std::optional<Fault> fault;
    if (bytes.empty()) {
        fault = Fault{FaultKind::Timeout, "no reply", {}};
        return fault;
    }
    const FrontFrame front = JudgeFront(bytes, want);
    if (front.wellFormed) {
        // Surplus bytes outrank the front's own fault: an exception reply with one byte behind it
        // becomes a bad reply.
        if (bytes.size() > front.length) {
            fault = Fault{FaultKind::BadReply,
                          Bytes(bytes.size() - front.length) + " more after the reply",
                          {}};
        } else {
            fault = front.fault;
        }
    } else {
        fault = front.fault;
        // Noise on the line before the answer: the answer itself may still be behind it.
        for (std::size_t skip = 1; skip + kExceptionReplyLength <= bytes.size(); ++skip) {
            // With 12 bytes, skip runs from 1 to 7, so that five always remain. If no start fits,
            // the front's fault stands.
            if (JudgeFront(bytes.subspan(skip), want).wellFormed) {
                fault =
                    Fault{FaultKind::BadReply, Bytes(skip) + " of garbage before the reply", {}};
                break;
            }
        }
    }
    if (fault) {
        fault->bytes.assign(bytes.begin(), bytes.end());
    }
    return fault;
}

} // namespace qv::cli
