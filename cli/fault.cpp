/*
 * Turns the verdict on a reply into words: a short name, a key and a full description. FaultKindOf
 * maps a verdict to a row number of kKindWords, and the name and key functions read that row.
 * Describe puts the name first, then the figures Detail picks from the check, then the bytes
 * received. The row numbers are written out in FaultKindOf, so table and switch must change
 * together.
 */
#include "fault.h"

#include "hex_text.h"
#include "sensor_facts.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qv::cli {
namespace {

struct KindWords {
    std::string_view name;
    std::string_view key;
};

// The order is fixed by the numbers FaultKindOf returns: swapping two rows would mislabel faults
// and still compile.
constexpr std::array<KindWords, kFaultKinds> kKindWords{{
    {"timeout", "timeout"},
    {"short reply", "short_reply"},
    {"bad CRC", "bad_crc"},
    {"wrong address", "wrong_address"},
    {"wrong function", "wrong_function"},
    {"exception", "exception"},
    {"bad reply", "bad_reply"},
}};

// The bad reply must stay the last row; several verdicts share it.
constexpr std::size_t kBadReplyKind = kFaultKinds - 1;

std::string Hex4(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04X", value & 0xFFFFU);
    return text.data();
}

std::string Bytes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string Expected(unsigned got, unsigned want) {
    return std::to_string(got) + ", expected " + std::to_string(want);
}

std::string Within(const Fault& fault) {
    return " within " + std::to_string(fault.waited.count()) + " ms";
}

// What exactly went wrong, from the verdict's own fields.
std::string Detail(const Fault& fault) {
    const ReplyCheck& c = fault.check;
    switch (c.verdict) {
    case ReplyVerdict::Answered:
        return {};
    case ReplyVerdict::Timeout:
        return "no reply" + Within(fault);
    case ReplyVerdict::TooShort:
        // With 3 bytes of a 7-byte frame after a wait of 1000 ms this gives "3 of 7 bytes within
        // 1000 ms".
        return std::to_string(c.received) + " of " + Bytes(c.frameLength) + Within(fault);
    case ReplyVerdict::BadCrc:
        return "check " + Hex4(c.crcCarried) + ", expected " + Hex4(c.crcComputed);
    case ReplyVerdict::OtherAddress:
        return "from station " + Expected(c.address, fault.askedAddress);
    case ReplyVerdict::OtherFunction:
        return "function " + Expected(c.function, fault.askedFunction);
    case ReplyVerdict::Exception:
        return ExceptionText(c.exceptionCode);
    case ReplyVerdict::BadContent:
        switch (c.content) {
        case ContentFault::ByteCount:
            return "byte count " + Expected(c.contentGot, c.contentWant);
        case ContentFault::NamedAddress:
            return "the reply names address " + Expected(c.contentGot, c.contentWant);
        case ContentFault::Echo:
            return "the echo differs from the request";
        case ContentFault::None:
            return {};
        }
        return {};
    case ReplyVerdict::BytesBefore:
        return Bytes(c.stray) + " of garbage before the reply";
    case ReplyVerdict::BytesAfter:
        return Bytes(c.stray) + " more after the reply";
    }
    return {};
}

} // namespace

std::size_t FaultKindOf(ReplyVerdict verdict) {
    switch (verdict) {
    case ReplyVerdict::Timeout:
        return 0;
    case ReplyVerdict::TooShort:
        return 1;
    case ReplyVerdict::BadCrc:
        return 2;
    case ReplyVerdict::OtherAddress:
        return 3;
    case ReplyVerdict::OtherFunction:
        return 4;
    case ReplyVerdict::Exception:
        return 5;
    // Answered lands on the bad reply row too, so a kind alone does not tell that a reply was
    // good; the verdict has to be tested first.
    case ReplyVerdict::Answered:
    case ReplyVerdict::BadContent:
    case ReplyVerdict::BytesBefore:
    case ReplyVerdict::BytesAfter:
        break;
    }
    return kBadReplyKind;
}

std::string_view FaultKindName(std::size_t kind) {
    // at() throws std::out_of_range for a kind of kFaultKinds or more.
    return kKindWords.at(kind).name;
}

std::string_view FaultName(ReplyVerdict verdict) {
    return FaultKindName(FaultKindOf(verdict));
}

std::string_view FaultKindKey(std::size_t kind) {
    return kKindWords.at(kind).key;
}

std::string_view FaultKey(ReplyVerdict verdict) {
    return FaultKindKey(FaultKindOf(verdict));
}

std::string_view ExceptionName(std::uint8_t code) {
    return FindException(code).english;
}

std::string ExceptionText(std::uint8_t code) {
    std::array<char, 4> number{};
    std::snprintf(number.data(), number.size(), "%02X", code);
    return std::string(number.data()) + " (" + std::string(ExceptionName(code)) + ")";
}

// `total` also counts bytes that were dropped, so it can exceed kept.size(). The plain dump is
// used only when nothing was dropped and everything fits in kShownBytes; otherwise the text gives
// the total and how many of the first bytes it shows.
std::string ReceivedText(std::span<const std::uint8_t> kept, std::size_t total) {
    if (kept.size() == total && total <= kShownBytes) {
        return ReplyDump(kept);
    }
    const std::size_t shown = std::min(kept.size(), kShownBytes);
    return " " + Bytes(total) + ", the first " + std::to_string(shown) + ":" +
           ReplyDump(kept.first(shown));
}

// A timeout after 1000 ms reads "timeout: no reply within 1000 ms": with no bytes kept, the
// received part is left out, and an empty detail drops its colon.
std::string Describe(const Fault& fault) {
    std::string text(FaultName(fault.verdict()));
    if (const std::string detail = Detail(fault); !detail.empty()) {
        text += ": ";
        text += detail;
    }
    if (!fault.bytes.empty()) {
        text += " (received:";
        text += ReceivedText(fault.bytes, fault.received());
        text += ')';
    }
    return text;
}

} // namespace qv::cli
