#pragma once

// The reply decoder's fuzz input and the properties that every decoding must keep. Shared by the
// libFuzzer target (which traps on a broken property) and the core's regression rows (which
// replay the inputs that found faults, or came close).

#include "crc16.h"
#include "number_input.h"
#include "reply_check.h"
#include "reply_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz::decoder {

using Problems = std::vector<std::string>;

// Every text and the reply live in buffers of exactly their own size, so AddressSanitizer sees
// any read past their end (a std::string would hide a short overread in its inline buffer).
struct DecoderCase {
    std::int16_t mode = 0;
    std::vector<char> separator;
    std::vector<char> startText;
    std::vector<std::uint8_t> reply;
};

inline std::string_view View(const std::vector<char>& text) {
    return {text.data(), text.size()};
}

inline std::vector<char> Chars(std::string_view text) {
    return {text.begin(), text.end()};
}

inline DecoderCase MakeCase(std::int16_t mode, std::vector<std::uint8_t> reply,
                            std::string_view startText, std::string_view separator) {
    return DecoderCase{mode, Chars(separator), Chars(startText), std::move(reply)};
}

// The layout of one fuzz input (the start-address text's bytes also serve as a request, whose
// expected reply the reply bytes are judged against):
//   byte 0      the mode: below 0xF0 the byte modulo 9 (0 to 8, the modes that matter); from
//               0xF0 on, the next two bytes give any 16-bit mode, high byte first
//   next byte   the decimal separator, s: s % 4 is 0 for ".", 1 for ",", 2 for U+066B (Arabic
//               decimal separator, two UTF-8 bytes), 3 for the next (s / 4) % 4 bytes as they are
//   next byte   the length L of the start-address text, then its L bytes
//   the rest    the reply bytes
// A missing field is empty (mode 0, separator ".").
inline DecoderCase CaseFromInput(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < data.size() ? data[at++] : 0; };
    const auto take = [&](std::size_t n) {
        n = std::min(n, data.size() - at);
        const auto part = data.subspan(at, n);
        at += n;
        return part;
    };
    DecoderCase c;
    const std::uint8_t modeByte = next();
    if (modeByte < 0xF0) {
        c.mode = static_cast<std::int16_t>(modeByte % 9);
    } else {
        const std::uint8_t hi = next();
        const std::uint8_t lo = next();
        c.mode = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo));
    }
    const std::uint8_t sep = next();
    switch (sep % 4) {
    case 0:
        c.separator = Chars(".");
        break;
    case 1:
        c.separator = Chars(",");
        break;
    case 2:
        c.separator = Chars("\u066B");
        break;
    default: {
        const auto raw = take((sep / 4U) % 4U);
        c.separator.assign(raw.begin(), raw.end());
        break;
    }
    }
    const auto start = take(next());
    c.startText.assign(start.begin(), start.end());
    const auto rest = take(data.size() - at);
    c.reply.assign(rest.begin(), rest.end());
    return c;
}

namespace detail {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal integer as the boxes show it: an optional '-', no leading zeros, no "-0".
inline std::optional<long> StrictInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0') ||
        (negative && text == "0")) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "#0.0000" or "#0.00" with the given separator, read back as value x 10^decimals. The
// separator may be any bytes, so the text is split by position from its end.
inline std::optional<long> StrictFixed(std::string_view text, std::string_view separator,
                                       std::size_t decimals) {
    if (text.size() < separator.size() + decimals + 1) {
        return std::nullopt;
    }
    const std::string_view fraction = text.substr(text.size() - decimals);
    const std::string_view sep =
        text.substr(text.size() - decimals - separator.size(), separator.size());
    std::string_view whole = text.substr(0, text.size() - decimals - separator.size());
    if (sep != separator) {
        return std::nullopt;
    }
    bool negative = false;
    if (!whole.empty() && whole.front() == '-') {
        negative = true;
        whole.remove_prefix(1);
    }
    if (whole.empty() || whole.front() == '-') {
        return std::nullopt;
    }
    const std::optional<long> w = StrictInteger(whole);
    if (!w) {
        return std::nullopt;
    }
    long scaled = *w;
    for (const char c : fraction) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        scaled = scaled * 10 + (c - '0');
    }
    if (negative && scaled == 0) {
        return std::nullopt; // "-0.0000" is not a text the format gives
    }
    return negative ? -scaled : scaled;
}

// The code points of a UTF-8 text, or nothing when it is not well-formed UTF-8.
inline std::optional<std::vector<char32_t>> CodePoints(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            len = 1;
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1FU;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0FU;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07U;
            min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + len > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (b & 0x3FU);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

inline std::string Describe(const BoxUpdate& u) {
    static constexpr const char* kBoxes[] = {"txtValue", "txtSetID", "txtStationID", "TXTtype"};
    std::string s = u.kind == BoxUpdate::Kind::Text ? "Text " : "BlackText ";
    s += kBoxes[static_cast<int>(u.box)];
    s += "(" + std::to_string(u.index) + ")";
    if (u.kind == BoxUpdate::Kind::Text) {
        s += " \"" + u.text + "\"";
    }
    return s;
}

// What the start-address text must give as the slot of the first register.
inline void CheckStartOffset(std::string_view startText, std::int64_t offset, Problems& p) {
    if (offset % 2 != 0) {
        p.push_back("start offset " + std::to_string(offset) + " is odd");
    }
    if (!IsNumber(startText) && offset != 0) {
        p.push_back("a start text that is not a number gave offset " + std::to_string(offset));
    }
    const Parsed<double> n = ParseNumber(startText);
    if (n.ok() && std::fabs(n.value) < 0x1p40) {
        const double s = std::floor(n.value);
        const double expected = s == 0.0 ? 0.0 : (s - 1.0) * 2.0;
        if (static_cast<double>(offset) != expected) {
            p.push_back("start " + std::to_string(n.value) + " gave offset " +
                        std::to_string(offset));
        }
    }
}

inline int Signed(int value) {
    return value >= 0x8000 ? value - 0x10000 : value;
}

// The text that register k shows in its slot, read back and compared with the register's bytes.
inline void CheckSlotText(const BoxUpdate& u, int raw, std::string_view separator, Problems& p) {
    const int value = raw == 0xFFFF ? 0 : raw;
    std::optional<long> shown;
    long expected = 0;
    switch (u.index) {
    case 0:
    case 4:
        shown = StrictInteger(u.text);
        expected = value;
        break;
    case 2:
        shown = StrictInteger(u.text);
        expected = Signed(value);
        break;
    case 1:
        shown = StrictFixed(u.text, separator, 4);
        expected = Signed(value);
        break;
    case 3:
        shown = StrictFixed(u.text, separator, 2);
        expected = Signed(value);
        break;
    default:
        p.push_back("text for a slot without a box: " + Describe(u));
        return;
    }
    if (!shown || *shown != expected) {
        p.push_back(Describe(u) + " does not read back as register value " + std::to_string(raw));
    }
}

inline void CheckPoll(const DecoderCase& c, const std::vector<BoxUpdate>& updates, Problems& p) {
    const std::vector<std::uint8_t>& r = c.reply;
    if (r.size() < 3) {
        if (!updates.empty()) {
            p.push_back("a poll reply of " + std::to_string(r.size()) +
                        " bytes (no byte count) decoded something");
        }
        return;
    }
    const std::int64_t offset = StartOffset(View(c.startText));
    CheckStartOffset(View(c.startText), offset, p);
    // Pairs from index 3 while they start at or before N + 1 and both bytes arrived.
    const std::size_t n = r[2];
    const std::size_t registers = std::min(n / 2, (r.size() - 3) / 2);
    std::size_t at = 0;
    for (std::size_t k = 0; k < registers; ++k) {
        const std::int64_t slot = offset + static_cast<std::int64_t>(k);
        const int raw = r[3 + 2 * k] * 256 + r[4 + 2 * k];
        if (slot >= 0 && slot <= 4) {
            if (at >= updates.size() || updates[at].kind != BoxUpdate::Kind::Text ||
                updates[at].box != Box::Value || updates[at].index != slot) {
                p.push_back("register " + std::to_string(k) + " lacks its text in slot " +
                            std::to_string(slot));
                return;
            }
            CheckSlotText(updates[at], raw, View(c.separator), p);
            ++at;
        }
        if (k < 8) {
            if (at >= updates.size() || updates[at].kind != BoxUpdate::Kind::BlackText ||
                updates[at].box != Box::Value || updates[at].index != static_cast<int>(k)) {
                p.push_back("register " + std::to_string(k) + " lacks its colour update");
                return;
            }
            ++at;
        }
    }
    if (at != updates.size()) {
        p.push_back("poll reply with byte count " + std::to_string(n) + " and " +
                    std::to_string(r.size()) + " bytes decoded " +
                    std::to_string(updates.size() - at) + " updates too many, first " +
                    Describe(updates[at]));
    }
}

inline void CheckAddress(const std::vector<std::uint8_t>& r, std::size_t byte,
                         const std::vector<BoxUpdate>& updates, Problems& p) {
    if (r.size() <= byte) {
        if (!updates.empty()) {
            p.push_back("an address reply without byte " + std::to_string(byte) +
                        " decoded something");
        }
        return;
    }
    if (updates.size() != 2 || updates[0].kind != BoxUpdate::Kind::Text ||
        updates[0].box != Box::SetID || updates[0].index != 0 ||
        updates[1].kind != BoxUpdate::Kind::Text || updates[1].box != Box::StationID ||
        updates[0].text != updates[1].text) {
        p.push_back("an address reply must set txtSetID(0), then txtStationID, to one text");
        return;
    }
    const std::optional<long> shown = StrictInteger(updates[0].text);
    if (!shown || *shown != r[byte]) {
        p.push_back(Describe(updates[0]) + " does not read back as byte " + std::to_string(byte) +
                    " = " + std::to_string(r[byte]));
    }
}

inline void CheckInfo(const std::vector<std::uint8_t>& r, const std::vector<BoxUpdate>& updates,
                      Problems& p) {
    if (r.size() < 14) {
        if (!updates.empty()) {
            p.push_back("a device-information reply of " + std::to_string(r.size()) +
                        " bytes decoded something");
        }
        return;
    }
    if (updates.size() != 1 || updates[0].kind != BoxUpdate::Kind::Text ||
        updates[0].box != Box::Type || updates[0].index != 0) {
        p.push_back("a device-information reply must set TXTtype once");
        return;
    }
    const auto cps = CodePoints(updates[0].text);
    if (!cps) {
        p.push_back("TXTtype text is not well-formed UTF-8");
        return;
    }
    if (cps->size() != 11) {
        p.push_back("TXTtype text has " + std::to_string(cps->size()) + " characters, not eleven");
        return;
    }
    for (std::size_t i = 0; i < 11; ++i) {
        const std::uint8_t b = r[3 + i];
        const char32_t cp = (*cps)[i];
        const bool printable = b >= 0x20 && b < 0x7F;
        // Printable ASCII is itself; every other byte still gives one visible character, never
        // a raw control code (C0, DEL or C1) in the box.
        if (printable ? cp != b : (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))) {
            p.push_back("TXTtype character " + std::to_string(i) + " (U+" +
                        std::to_string(static_cast<unsigned long>(cp)) + ") for byte " +
                        std::to_string(b));
        }
    }
}

// The reply bytes that the mode reads; every other byte, changed, must change nothing.
inline bool ByteIsRead(std::int16_t mode, const std::vector<std::uint8_t>& r, std::size_t i) {
    switch (mode) {
    case 1:
        return r.size() >= 3 && i >= 2 && i <= std::size_t{r[2]} + 2;
    case 5:
        return i == 3;
    case 6:
        return i == 0;
    case 7:
        return i >= 3 && i < 14;
    default:
        return false;
    }
}

// The judgement of the reply against the request that the start text's bytes make, when they
// make one: every verdict must say what the bytes are.
inline void CheckJudgement(const DecoderCase& c, Problems& p) {
    const std::span<const std::uint8_t> request(
        reinterpret_cast<const std::uint8_t*>(c.startText.data()), c.startText.size());
    const std::optional<ExpectedReply> want = ExpectedReplyTo(request);
    if (!want) {
        return;
    }
    const std::vector<std::uint8_t>& r = c.reply;
    const ReplyCheck check = JudgeReply(r, *want);
    const auto say = [&](const std::string& what) {
        p.push_back("verdict " + std::to_string(static_cast<int>(check.verdict)) + " on " +
                    std::to_string(r.size()) + " bytes: " + what);
    };
    if (check.received != r.size()) {
        say("received " + std::to_string(check.received));
    }
    if ((check.verdict == ReplyVerdict::Timeout) != r.empty()) {
        say("a timeout is nothing at all, and only that");
    }
    const auto good = [&](std::span<const std::uint8_t> frame) {
        return HasValidCrc(frame) && (!want->address || frame[0] == *want->address);
    };
    switch (check.verdict) {
    case ReplyVerdict::Answered:
        if (r.size() != want->length || !good(r) || r[1] != want->function) {
            say("answered, but not exactly one good reply");
        }
        break;
    case ReplyVerdict::Exception:
        if (r.size() != kExceptionReplyLength || !good(r) || r[1] != (want->function | 0x80) ||
            r[2] != check.exceptionCode) {
            say("an exception, but not exactly one good exception reply");
        }
        break;
    case ReplyVerdict::BytesBefore:
        if (check.stray == 0 || check.stray >= r.size() ||
            !good(std::span(r).subspan(check.stray, check.frameLength))) {
            say("bytes before, but no good frame behind them");
        }
        break;
    case ReplyVerdict::BytesAfter:
        if (check.frameLength + check.stray != r.size() || check.stray == 0 ||
            !good(std::span(r).first(check.frameLength))) {
            say("bytes after, but no good frame before them");
        }
        break;
    case ReplyVerdict::TooShort:
        if (r.size() >= check.frameLength && check.frameLength > 2) {
            say("too short, but as long as its frame");
        }
        break;
    default:
        break;
    }
}

} // namespace detail

// Decodes the case and returns every property it breaks (empty when all hold).
inline Problems Check(const DecoderCase& c) {
    Problems p;
    const std::vector<BoxUpdate> updates =
        DecodeReply(c.mode, c.reply, View(c.startText), View(c.separator));
    switch (c.mode) {
    case 1:
        detail::CheckPoll(c, updates, p);
        break;
    case 5:
        detail::CheckAddress(c.reply, 3, updates, p);
        break;
    case 6:
        detail::CheckAddress(c.reply, 0, updates, p);
        break;
    case 7:
        detail::CheckInfo(c.reply, updates, p);
        break;
    default:
        if (!updates.empty()) {
            p.push_back("mode " + std::to_string(c.mode) + " decoded " +
                        std::to_string(updates.size()) + " updates, first " +
                        detail::Describe(updates.front()));
        }
        break;
    }

    // Replies are trusted and only the mode's own bytes are read: the CRC, the address and
    // function code of a poll, the bytes after a poll's data all leave the decoding unchanged.
    std::vector<std::uint8_t> changed(c.reply);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (!detail::ByteIsRead(c.mode, c.reply, i)) {
            changed[i] = static_cast<std::uint8_t>(changed[i] ^ 0xA5);
        }
    }
    if (DecodeReply(c.mode, changed, View(c.startText), View(c.separator)) != updates) {
        p.push_back("a byte that mode " + std::to_string(c.mode) +
                    " does not read changed the decoding");
    }
    // Only the poll reads the start-address text and the separator.
    if (c.mode != 1 && DecodeReply(c.mode, c.reply, {}, {}) != updates) {
        p.push_back("mode " + std::to_string(c.mode) + " depends on the start text or separator");
    }
    detail::CheckJudgement(c, p);
    return p;
}

} // namespace qv::fuzz::decoder
