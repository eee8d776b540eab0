#include "input_checks.h"

#include "number_input.h"

#include <optional>
#include <stdexcept>

namespace qv {
namespace {

Refusal Refuse(std::string_view field, std::string_view message) {
    return Refusal{std::string(field), std::string(message)};
}

// A byte field from a text already known to be a number.
std::optional<std::uint8_t> ToByte(std::string_view text, Rounding rounding) {
    const Parsed<double> n = ParseNumber(text);
    if (!n.ok()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> v = ToInteger(n.value, rounding, 0, 255);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*v);
}

} // namespace

Checked<PollInput> CheckPollInput(const PollTexts& t) {
    if (!IsNumber(t.station)) {
        return Refuse("txtStationID", message::kStationFormat);
    }
    if (!IsNumber(t.function)) {
        return Refuse("txtFunID", message::kFunctionFormat);
    }
    if (!IsNumber(t.length)) {
        return Refuse("txtDataLength", message::kLengthFormat);
    }
    if (!IsNumber(t.start)) {
        return Refuse("txtStartID", message::kStartFormat);
    }
    const Parsed<double> length = ParseNumber(t.length);
    const std::optional<std::int64_t> count =
        length.ok() ? ToInteger(length.value, Rounding::Down, 1, 8) : std::nullopt;
    if (!count) {
        return Refuse("txtDataLength", message::kLengthRange);
    }
    PollInput in;
    in.count = static_cast<std::uint8_t>(*count);
    const std::optional<std::uint8_t> station = ToByte(t.station, Rounding::Down);
    if (!station) {
        return Refuse("txtStationID", message::kStationRange);
    }
    const std::optional<std::uint8_t> function = ToByte(t.function, Rounding::HalfToEven);
    if (!function) {
        return Refuse("txtFunID", message::kFunctionRange);
    }
    const std::optional<std::uint8_t> start = ToByte(t.start, Rounding::Down);
    if (!start) {
        return Refuse("txtStartID", message::kStartRange);
    }
    in.station = *station;
    in.function = *function;
    in.start = *start;
    return in;
}

Checked<int> CheckPeriod(std::string_view text) {
    if (!IsNumber(text)) {
        return Refuse("txtTimerSet", message::kPeriodFormat);
    }
    const Parsed<double> n = ParseNumber(text);
    if (!n.ok() || !ToInteger(n.value, Rounding::Down, 50, 60000)) {
        return Refuse("txtTimerSet", message::kPeriodRange);
    }
    // Rounded down it lies in 50..60000, so rounded to nearest it lies in 50..60001.
    return static_cast<int>(*ToInteger(n.value, Rounding::HalfToEven, 50, 60001));
}

Checked<std::uint8_t> CheckAddressChange(std::string_view presentText, std::string_view newText) {
    if (!IsNumber(presentText)) {
        return Refuse("txtSetID(0)", message::kPresentAddressFormat);
    }
    if (!IsNumber(newText)) {
        return Refuse("txtSetID(1)", message::kNewAddressFormat);
    }
    const std::optional<std::uint8_t> address = ToByte(newText, Rounding::Down);
    if (!address) {
        return Refuse("txtSetID(1)", message::kNewAddressRange);
    }
    return *address;
}

float ParameterWriteScale(int index) {
    return index == 1 ? 10000.0F : 1.0F;
}

Checked<ParameterInput> CheckParameterWrite(int index, std::string_view valueText,
                                            std::string_view addressText) {
    if (index < 0 || index > 5) {
        throw std::out_of_range("CheckParameterWrite: index outside 0 to 5");
    }
    const std::string field = "txtValue(" + std::to_string(index) + ")";
    if (!IsNumber(valueText)) {
        return Refuse(field, message::kValueFormat);
    }
    const Parsed<float> parsed = ParseFloat32(valueText);
    if (!parsed.ok()) {
        // Beyond the float range is outside the ranges of indices 1 and 2 as well.
        if (index == 1) {
            return Refuse(field, message::kScalingRange);
        }
        if (index == 2) {
            return Refuse(field, message::kOffsetRange);
        }
        return Refuse(field, message::kValueBeyondFloat);
    }
    float v = parsed.value;
    if (index == 1 && (v < 0.2F || v > 6.0F)) {
        return Refuse(field, message::kScalingRange);
    }
    if (index == 2 && (v < 1.0F || v > 1000.0F)) {
        return Refuse(field, message::kOffsetRange);
    }
    v = v * ParameterWriteScale(index);
    if (v < 0.0F) {
        v = 0.0F;
    }
    const std::optional<std::int64_t> n = ToInteger(v, Rounding::HalfToEven, 0, 65535);
    if (!n) {
        return Refuse(field, message::kRegisterRange);
    }
    if (!IsNumber(addressText)) {
        return Refuse("txtSetID(0)", message::kPresentAddressFormat);
    }
    const std::optional<std::uint8_t> address = ToByte(addressText, Rounding::Down);
    if (!address) {
        return Refuse("txtSetID(0)", message::kPresentAddressRange);
    }
    return ParameterInput{*address, static_cast<std::uint8_t>(index),
                          static_cast<std::uint16_t>(*n)};
}

Checked<std::uint8_t> CheckDeviceInfoAddress(std::string_view stationText) {
    if (!IsNumber(stationText)) {
        return Refuse("txtStationID", message::kStationFormat);
    }
    const std::optional<std::uint8_t> address = ToByte(stationText, Rounding::HalfToEven);
    if (!address) {
        return Refuse("txtStationID", message::kStationRange);
    }
    return *address;
}

} // namespace qv
