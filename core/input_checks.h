#pragma once

#include "translatable.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

// The inputs an operation checks: the window's boxes, and the command line's options that stand
// for them.
enum class Input {
    Station,        // txtStationID
    Function,       // txtFunID
    Start,          // txtStartID
    Length,         // txtDataLength
    Period,         // txtTimerSet
    PresentAddress, // txtSetID(0)
    NewAddress,     // txtSetID(1)
    Value,          // txtValue(index)
};

// What was wrong with it.
enum class Problem {
    NotANumber,  // no number at all
    OutOfRange,  // a number, but not one that comes to [low, high]
    BeyondFloat, // a parameter value beyond a 32-bit float
};

// Why an operation refused its input, as data: each front end words it in its own language (the
// window through message(), its Chinese text looked up in the application's language). A
// refused operation sends nothing and changes nothing.
struct Refusal {
    Input input = Input::Station;
    Problem problem = Problem::NotANumber;
    int index = 0; // the parameter's index, for Input::Value
    // The bounds the value must come to, for Problem::OutOfRange: for a parameter value, the
    // typed value's range where its register has one, else the register value's.
    double low = 0;
    double high = 0;

    // The object name of the window's box at fault: "txtValue(1)".
    std::string field() const;
    // The window's own text for the refusal, in Chinese (the window's source language).
    std::string_view message() const;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

template <typename T> using Checked = std::variant<T, Refusal>;

template <typename T> bool Accepted(const Checked<T>& c) {
    return std::holds_alternative<T>(c);
}

namespace message {
// The translation context of every refusal text below; the window looks each text up in it.
inline constexpr const char* kContext = "qv::Refusal";

// Poll boxes.
inline constexpr std::string_view kStationFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的设备地址格式有误!");
inline constexpr std::string_view kFunctionFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的功能码格式有误!");
inline constexpr std::string_view kLengthFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的数据长度格式有误!");
inline constexpr std::string_view kStartFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的起始地址格式有误!");
inline constexpr std::string_view kLengthRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的数据长度格式有误,正确的值应该为1-8!");
inline constexpr std::string_view kStationRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的设备地址格式有误,正确的值应该为0-255!");
inline constexpr std::string_view kFunctionRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的功能码格式有误,正确的值应该为0-255!");
inline constexpr std::string_view kStartRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的起始地址格式有误,正确的值应该为0-255!");
// Cycle period.
inline constexpr std::string_view kPeriodFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
inline constexpr std::string_view kPeriodRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
// Address boxes.
inline constexpr std::string_view kPresentAddressFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的原设备地址格式有误!");
inline constexpr std::string_view kPresentAddressRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的原设备地址格式有误,正确的值应该为0-255!");
inline constexpr std::string_view kNewAddressFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的目标设备地址格式有误!");
inline constexpr std::string_view kNewAddressRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的目标设备地址格式有误,正确的值应该为0-255!");
// Parameter values.
inline constexpr std::string_view kValueFormat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的值有误，请输入0-9的数据，不能含字母！");
inline constexpr std::string_view kScalingRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的值有误，正确的值范围为0.2到6!");
inline constexpr std::string_view kOffsetRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的值有误，正确的1-1000!");
inline constexpr std::string_view kRegisterRange =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的值有误，正确的值范围为0到65535!");
inline constexpr std::string_view kValueBeyondFloat =
    QV_TRANSLATE_NOOP("qv::Refusal", "你输入的值有误，超出了单精度浮点数的范围!");

// Every refusal text, for the checks that the window has each one in every language.
inline constexpr std::array<std::string_view, 19> kAll{
    kStationFormat,        kFunctionFormat,      kLengthFormat,     kStartFormat,      kLengthRange,
    kStationRange,         kFunctionRange,       kStartRange,       kPeriodFormat,     kPeriodRange,
    kPresentAddressFormat, kPresentAddressRange, kNewAddressFormat, kNewAddressRange,  kValueFormat,
    kScalingRange,         kOffsetRange,         kRegisterRange,    kValueBeyondFloat,
};
} // namespace message

struct PollTexts {
    std::string_view station;  // txtStationID
    std::string_view function; // txtFunID
    std::string_view start;    // txtStartID
    std::string_view length;   // txtDataLength
};

struct PollInput {
    std::uint8_t station = 0;  // rounded down
    std::uint8_t function = 0; // rounded to nearest, halves to even
    std::uint8_t start = 0;    // rounded down
    std::uint8_t count = 0;    // rounded down, 1 to 8

    friend bool operator==(const PollInput&, const PollInput&) = default;
};

// The poll's checks: the four boxes are numbers (station, function, length, then start), the
// length is 1 to 8, and the three byte fields come to 0 to 255.
Checked<PollInput> CheckPollInput(const PollTexts& texts);

// The bounds of the cycle period, in milliseconds.
inline constexpr int kShortestPeriod = 50;
inline constexpr int kLongestPeriod = 60000;

// The cycle period in milliseconds: tested rounded down against 50 to 60000, then rounded to
// the nearest integer (so "60000.9" gives 60001).
Checked<int> CheckPeriod(std::string_view text);

// The address change: both boxes are numbers (the present one first); the new address, rounded
// down, comes to 0 to 255. The present address takes no part in the request.
Checked<std::uint8_t> CheckAddressChange(std::string_view presentText, std::string_view newText);

struct ParameterInput {
    std::uint8_t address = 0;
    std::uint8_t index = 0;
    std::uint16_t value = 0;

    friend bool operator==(const ParameterInput&, const ParameterInput&) = default;
};

// What the value of parameter `index` is multiplied by before it is sent: 10000 for the scaling
// coefficient (index 1), 1 for every other index.
float ParameterWriteScale(int index);

// The parameter write of register 0x0A00 + index (index 0 to 5): the value is a number, held as
// a 32-bit float; index 1 lies in 0.2 to 6 and is scaled by 10000, index 2 lies in 1 to 1000;
// a negative value is sent as 0; rounded to nearest with halves to even it comes to at most
// 65535. The address, from the present-address box rounded down, comes to 0 to 255.
// Throws std::out_of_range for an index outside 0 to 5.
Checked<ParameterInput> CheckParameterWrite(int index, std::string_view valueText,
                                            std::string_view addressText);

// The device-information address: the station box rounded to nearest (halves to even), 0 to 255.
Checked<std::uint8_t> CheckDeviceInfoAddress(std::string_view stationText);

} // namespace qv
