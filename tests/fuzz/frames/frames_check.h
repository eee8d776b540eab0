#pragma once

// The input checks and request frames under fuzzing: any texts in the boxes go through the
// checks of every request; an accepted input builds its request, a refused one names its box
// and message. Shared by the libFuzzer target (which traps on a broken property) and the core's
// regression rows.
//
// The expected outcome of each check is worked out here from the number conversions
// (ParseNumber, ParseFloat32, themselves fuzzed against the C library) with the C library's
// own rounding (std::floor, and std::nearbyint, which rounds halves to even by default).

#include "crc16.h"
#include "input_checks.h"
#include "number_input.h"
#include "requests.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::fuzz::frames {

using Problems = std::vector<std::string>;

// The texts of the boxes, each in a buffer of exactly its own size so that AddressSanitizer
// sees a read past its end. The checks take them as:
//   texts[0] txtStationID (poll, device information) and txtSetID(1), the new address
//   texts[1] txtFunID
//   texts[2] txtStartID
//   texts[3] txtDataLength, and txtValue(index) for the parameter write
//   texts[4] txtTimerSet
//   texts[5] txtSetID(0), the present address (address change, parameter write)
struct FramesCase {
    int index = 0; // the parameter write's button, 0 to 5
    std::array<std::vector<char>, 6> texts;
};

inline std::string_view View(const std::vector<char>& text) {
    return {text.data(), text.size()};
}

inline FramesCase MakeCase(int index, const std::array<std::string_view, 6>& texts) {
    FramesCase c;
    c.index = index;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        c.texts[i].assign(texts[i].begin(), texts[i].end());
    }
    return c;
}

// The layout of one fuzz input: byte 0 modulo 6 is the parameter index; the rest is split at
// each line feed into the six texts, the sixth keeping any further line feeds. Missing texts are
// empty.
inline FramesCase CaseFromInput(std::span<const std::uint8_t> data) {
    FramesCase c;
    if (data.empty()) {
        return c;
    }
    c.index = data[0] % 6;
    std::size_t box = 0;
    std::size_t begin = 1;
    for (std::size_t i = 1; i <= data.size(); ++i) {
        if (i == data.size() || (data[i] == '\n' && box + 1 < c.texts.size())) {
            c.texts[box].assign(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                data.begin() + static_cast<std::ptrdiff_t>(i));
            ++box;
            begin = i + 1;
        }
    }
    return c;
}

namespace detail {

// The expected result of one check: the value, or the box and message of its refusal.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::string_view field;
    std::string_view message;
};

template <typename T> Outcome<T> Refused(std::string_view field, std::string_view message) {
    return {std::nullopt, field, message};
}

// A number rounded down (or to nearest, halves to even) when it comes to lo..hi.
inline std::optional<std::int64_t> Whole(std::string_view text, bool down, double lo, double hi) {
    const Parsed<double> n = ParseNumber(text);
    if (!n.ok()) {
        return std::nullopt;
    }
    const double r = down ? std::floor(n.value) : std::nearbyint(n.value);
    if (!(r >= lo && r <= hi)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

template <typename T>
void Compare(std::string_view what, const Checked<T>& got, const Outcome<T>& want, Problems& p) {
    if (const Refusal* r = std::get_if<Refusal>(&got)) {
        const std::string field = r->field();
        const std::string message(r->message());
        if (field.empty() || message.empty()) {
            p.push_back(std::string(what) + " refused with an empty field or message");
        }
        if (want.value) {
            p.push_back(std::string(what) + " refused (" + field + ": " + message +
                        ") an input it must accept");
        } else if (field != want.field || message != want.message) {
            p.push_back(std::string(what) + " refused with " + field + ": " + message + ", not " +
                        std::string(want.field) + ": " + std::string(want.message));
        }
        return;
    }
    if (!want.value) {
        p.push_back(std::string(what) + " accepted an input that " + std::string(want.field) +
                    " must refuse with " + std::string(want.message));
    } else if (!(std::get<T>(got) == *want.value)) {
        p.push_back(std::string(what) + " accepted with another value than expected");
    }
}

inline char HexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0x0F];
}

// A request against its frame table: length, payload, check bytes, trailing bytes, receive
// mode, threshold, shown bytes and their text.
inline void CheckRequest(std::string_view what, const Request& r,
                         std::span<const std::uint8_t> payload, std::size_t length,
                         std::int16_t mode, std::int16_t threshold, std::size_t shown,
                         Problems& p) {
    const std::string name(what);
    if (r.frame.size() != length) {
        p.push_back(name + " frame has " + std::to_string(r.frame.size()) + " bytes, not " +
                    std::to_string(length));
        return;
    }
    const std::span<const std::uint8_t> frame(r.frame);
    if (!std::equal(payload.begin(), payload.end(), frame.begin())) {
        p.push_back(name + " payload differs from its frame table");
    }
    // The register run over the payload and its two check bytes (low-order byte first) is 0.
    if (Crc16Register(frame.first(payload.size() + 2)) != 0) {
        p.push_back(name + " check bytes do not match the payload");
    }
    for (std::size_t i = payload.size() + 2; i < length; ++i) {
        if (frame[i] != 0) {
            p.push_back(name + " byte " + std::to_string(i) + " after the check is not 0");
        }
    }
    if (r.recvMode != mode || r.threshold != threshold) {
        p.push_back(name + " arms receive mode " + std::to_string(r.recvMode) + " threshold " +
                    std::to_string(r.threshold) + ", not " + std::to_string(mode) + " and " +
                    std::to_string(threshold));
    }
    if (r.shownBytes != shown) {
        p.push_back(name + " shows " + std::to_string(r.shownBytes) + " bytes, not " +
                    std::to_string(shown));
        return;
    }
    const std::string text = r.text();
    if (text.size() != 3 * shown) {
        p.push_back(name + " text has " + std::to_string(text.size()) + " characters, not " +
                    std::to_string(3 * shown));
        return;
    }
    for (std::size_t i = 0; i < shown; ++i) {
        const char expected[] = {HexDigit(frame[i] >> 4U), HexDigit(frame[i]), ' '};
        if (std::string_view(text).substr(3 * i, 3) != std::string_view(expected, 3)) {
            p.push_back(name + " text \"" + text + "\" does not show byte " + std::to_string(i));
            return;
        }
    }
}

inline void CheckPoll(const FramesCase& c, Problems& p) {
    const std::string_view station = View(c.texts[0]);
    const std::string_view function = View(c.texts[1]);
    const std::string_view start = View(c.texts[2]);
    const std::string_view length = View(c.texts[3]);
    const Checked<PollInput> got = CheckPollInput({station, function, start, length});

    Outcome<PollInput> want;
    const auto count = Whole(length, true, 1, 8);
    const auto st = Whole(station, true, 0, 255);
    const auto fn = Whole(function, false, 0, 255);
    const auto sr = Whole(start, true, 0, 255);
    if (!IsNumber(station)) {
        want = Refused<PollInput>("txtStationID", message::kStationFormat);
    } else if (!IsNumber(function)) {
        want = Refused<PollInput>("txtFunID", message::kFunctionFormat);
    } else if (!IsNumber(length)) {
        want = Refused<PollInput>("txtDataLength", message::kLengthFormat);
    } else if (!IsNumber(start)) {
        want = Refused<PollInput>("txtStartID", message::kStartFormat);
    } else if (!count) {
        want = Refused<PollInput>("txtDataLength", message::kLengthRange);
    } else if (!st) {
        want = Refused<PollInput>("txtStationID", message::kStationRange);
    } else if (!fn) {
        want = Refused<PollInput>("txtFunID", message::kFunctionRange);
    } else if (!sr) {
        want = Refused<PollInput>("txtStartID", message::kStartRange);
    } else {
        want.value = PollInput{static_cast<std::uint8_t>(*st), static_cast<std::uint8_t>(*fn),
                               static_cast<std::uint8_t>(*sr), static_cast<std::uint8_t>(*count)};
    }
    Compare("CheckPollInput", got, want, p);
    if (const PollInput* in = std::get_if<PollInput>(&got)) {
        const std::uint8_t payload[] = {in->station, in->function, 0, in->start, 0, in->count};
        CheckRequest("poll", PollRequest(in->station, in->function, in->start, in->count), payload,
                     9, recv_mode::kPoll, static_cast<std::int16_t>(2 * in->count + 5), 8, p);
    }
}

inline void CheckPeriodText(const FramesCase& c, Problems& p) {
    const std::string_view text = View(c.texts[4]);
    Outcome<int> want;
    if (!IsNumber(text)) {
        want = Refused<int>("txtTimerSet", message::kPeriodFormat);
    } else if (!Whole(text, true, 50, 60000)) {
        want = Refused<int>("txtTimerSet", message::kPeriodRange);
    } else {
        want.value = static_cast<int>(*Whole(text, false, 50, 60001));
    }
    Compare("CheckPeriod", CheckPeriod(text), want, p);
}

inline void CheckAddressChangeTexts(const FramesCase& c, Problems& p) {
    const std::string_view present = View(c.texts[5]);
    const std::string_view next = View(c.texts[0]);
    const Checked<std::uint8_t> got = CheckAddressChange(present, next);
    Outcome<std::uint8_t> want;
    const auto address = Whole(next, true, 0, 255);
    if (!IsNumber(present)) {
        want = Refused<std::uint8_t>("txtSetID(0)", message::kPresentAddressFormat);
    } else if (!IsNumber(next)) {
        want = Refused<std::uint8_t>("txtSetID(1)", message::kNewAddressFormat);
    } else if (!address) {
        want = Refused<std::uint8_t>("txtSetID(1)", message::kNewAddressRange);
    } else {
        want.value = static_cast<std::uint8_t>(*address);
    }
    Compare("CheckAddressChange", got, want, p);
    if (const std::uint8_t* a = std::get_if<std::uint8_t>(&got)) {
        const std::uint8_t payload[] = {0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, *a};
        CheckRequest("address change", AddressChangeRequest(*a), payload, 11,
                     recv_mode::kAddressChange, 6, 11, p);
    }
}

inline void CheckParameterTexts(const FramesCase& c, Problems& p) {
    const int index = c.index;
    const std::string_view value = View(c.texts[3]);
    const std::string_view addressText = View(c.texts[5]);
    const Checked<ParameterInput> got = CheckParameterWrite(index, value, addressText);

    static constexpr std::string_view kFields[] = {"txtValue(0)", "txtValue(1)", "txtValue(2)",
                                                   "txtValue(3)", "txtValue(4)", "txtValue(5)"};
    const std::string_view field = kFields[index];
    Outcome<ParameterInput> want;
    const Parsed<float> f = ParseFloat32(value);
    const auto address = Whole(addressText, true, 0, 255);
    double n = 0;
    if (f.ok()) {
        float v = f.value;
        if (index == 1) {
            v = v * 10000.0F; // rounded to a float, as the register value is
        }
        n = v < 0.0F ? 0.0 : std::nearbyint(static_cast<double>(v));
    }
    if (!IsNumber(value)) {
        want = Refused<ParameterInput>(field, message::kValueFormat);
    } else if (index == 1 && (!f.ok() || f.value < 0.2F || f.value > 6.0F)) {
        want = Refused<ParameterInput>(field, message::kScalingRange);
    } else if (index == 2 && (!f.ok() || f.value < 1.0F || f.value > 1000.0F)) {
        want = Refused<ParameterInput>(field, message::kOffsetRange);
    } else if (!f.ok()) {
        want = Refused<ParameterInput>(field, message::kValueBeyondFloat);
    } else if (n > 65535.0) {
        want = Refused<ParameterInput>(field, message::kRegisterRange);
    } else if (!IsNumber(addressText)) {
        want = Refused<ParameterInput>("txtSetID(0)", message::kPresentAddressFormat);
    } else if (!address) {
        want = Refused<ParameterInput>("txtSetID(0)", message::kPresentAddressRange);
    } else {
        want.value =
            ParameterInput{static_cast<std::uint8_t>(*address), static_cast<std::uint8_t>(index),
                           static_cast<std::uint16_t>(n)};
    }
    Compare("CheckParameterWrite", got, want, p);
    if (const ParameterInput* in = std::get_if<ParameterInput>(&got)) {
        if (in->index == 1 && (in->value < 2000 || in->value > 60000)) {
            p.push_back("scaling coefficient sent as " + std::to_string(in->value));
        }
        if (in->index == 2 && (in->value < 1 || in->value > 1000)) {
            p.push_back("offset sent as " + std::to_string(in->value));
        }
        const std::uint8_t payload[] = {in->address,
                                        0x06,
                                        0x0A,
                                        in->index,
                                        static_cast<std::uint8_t>(in->value >> 8),
                                        static_cast<std::uint8_t>(in->value & 0xFF)};
        CheckRequest("parameter write", ParameterWriteRequest(in->address, in->index, in->value),
                     payload, 8, recv_mode::kAddressOrParameter, 6, 8, p);
    }
}

inline void CheckDeviceInfoText(const FramesCase& c, Problems& p) {
    const std::string_view station = View(c.texts[0]);
    const Checked<std::uint8_t> got = CheckDeviceInfoAddress(station);
    Outcome<std::uint8_t> want;
    const auto address = Whole(station, false, 0, 255);
    if (!IsNumber(station)) {
        want = Refused<std::uint8_t>("txtStationID", message::kStationFormat);
    } else if (!address) {
        want = Refused<std::uint8_t>("txtStationID", message::kStationRange);
    } else {
        want.value = static_cast<std::uint8_t>(*address);
    }
    Compare("CheckDeviceInfoAddress", got, want, p);
    if (const std::uint8_t* a = std::get_if<std::uint8_t>(&got)) {
        const std::uint8_t payload[] = {*a, 0x26, 0x00, 0x00, 0x00, 0x05};
        CheckRequest("device information", DeviceInfoRequest(*a), payload, 8,
                     recv_mode::kDeviceInfo, 16, 8, p);
    }
}

} // namespace detail

// Every check on the case's texts; returns every property broken (empty when all hold).
inline Problems Check(const FramesCase& c) {
    Problems p;
    detail::CheckPoll(c, p);
    detail::CheckPeriodText(c, p);
    detail::CheckAddressChangeTexts(c, p);
    detail::CheckParameterTexts(c, p);
    detail::CheckDeviceInfoText(c, p);
    // The address read takes no input: its frame is fixed.
    static constexpr std::uint8_t kAddressRead[] = {0xFA, 0x03, 0x00, 0x00, 0x00, 0x01};
    detail::CheckRequest("address read", AddressReadRequest(), kAddressRead, 8,
                         recv_mode::kAddressOrParameter, 6, 8, p);
    return p;
}

} // namespace qv::fuzz::frames
