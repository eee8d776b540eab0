/*
 * Turns typed texts into the numbers an operation sends, or into a Refusal that says which input
 * failed and why. Each check returns at the first fault it meets, so the order of the tests
 * decides what the user is told. IsNumber settles the format; parsing, rounding through ToInteger
 * and the range test follow. A Refusal carries only data, from which field() and message() derive
 * the box name and the text when asked.
 */
#include "input_checks.h"

#include "number_input.h"
#include "register_table.h"
#include "sensor_facts.h"

#include <optional>
#include <stdexcept>

namespace qv {
namespace {

// Apart from the period's, these bounds are only reported in a Refusal: the checks pass their own
// integer limits to ToInteger, so the two must change together.
constexpr double kByteLow = 0;
constexpr double kByteHigh = 255;
constexpr double kLengthLow = 1;
constexpr double kLengthHigh = 8;
constexpr double kPeriodLow = kShortestPeriod;
constexpr double kPeriodHigh = kLongestPeriod;
constexpr double kRegisterLow = 0;
constexpr double kRegisterHigh = 65535;

Refusal NotANumber(Input input, int index = 0) {
    return Refusal{input, Problem::NotANumber, index, 0, 0};
}

Refusal OutOfRange(Input input, double low, double high, int index = 0) {
    return Refusal{input, Problem::OutOfRange, index, low, high};
}

// A parameter value outside its register's typed range, or (for a register without one) one that
// does not come to a register value.
Refusal ValueOutOfRange(const RegisterForm& form) {
    if (form.writeLow && form.writeHigh) {
        return OutOfRange(Input::Value, *form.writeLow, *form.writeHigh, form.number);
    }
    return OutOfRange(Input::Value, kRegisterLow, kRegisterHigh, form.number);
}

// A byte field from a text already known to be a number.
std::optional<std::uint8_t> ToByte(std::string_view text, Rounding rounding) {
    const Parsed<double> n = ParseNumber(text);
    // With the format already checked, a failure here means a number too large for a double, such
    // as "1e400". It gives the same empty result as 256 does, so callers report both as out of
    // range.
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

std::string Refusal::field() const {
    switch (input) {
    case Input::Station:
        return "txtStationID";
    case Input::Function:
        return "txtFunID";
    case Input::Start:
        return "txtStartID";
    case Input::Length:
        return "txtDataLength";
    case Input::Period:
        return "txtTimerSet";
    case Input::PresentAddress:
        return "txtSetID(0)";
    case Input::NewAddress:
        return "txtSetID(1)";
    case Input::Value:
        return "txtValue(" + std::to_string(index) + ")";
    }
    // Reached only if input holds no named enumerator, since every case above returns.
    return {};
}

std::string_view Refusal::message() const {
    const bool format = problem == Problem::NotANumber;
    switch (input) {
    case Input::Station:
        return format ? message::kStationFormat : message::kStationRange;
    case Input::Function:
        return format ? message::kFunctionFormat : message::kFunctionRange;
    case Input::Start:
        return format ? message::kStartFormat : message::kStartRange;
    case Input::Length:
        return format ? message::kLengthFormat : message::kLengthRange;
    case Input::Period:
        return format ? message::kPeriodFormat : message::kPeriodRange;
    case Input::PresentAddress:
        return format ? message::kPresentAddressFormat : message::kPresentAddressRange;
    case Input::NewAddress:
        return format ? message::kNewAddressFormat : message::kNewAddressRange;
    case Input::Value:
        // Only parameter values go on to the code below, where the text also depends on index.
        break;
    }
    if (format) {
        return message::kValueFormat;
    }
    if (problem == Problem::BeyondFloat) {
        return message::kValueBeyondFloat;
    }
    // The two registers with a typed range have a message of their own.
    if (index == kScalingRegister) {
        return message::kScalingRange;
    }
    if (index == kOffsetRegister) {
        return message::kOffsetRange;
    }
    return message::kRegisterRange;
}

Checked<PollInput> CheckPollInput(const PollTexts& t) {
    if (!IsNumber(t.station)) {
        return NotANumber(Input::Station);
    }
    if (!IsNumber(t.function)) {
        return NotANumber(Input::Function);
    }
    if (!IsNumber(t.length)) {
        return NotANumber(Input::Length);
    }
    if (!IsNumber(t.start)) {
        return NotANumber(Input::Start);
    }
    // Length is the first range tested, although its format is tested third: with length "9" and
    // station "300", the refusal names the length.
    const Parsed<double> length = ParseNumber(t.length);
    // Rounded down, "8.9" counts as 8 and "0.9" is refused as 0.
    const std::optional<std::int64_t> count =
        length.ok() ? ToInteger(length.value, Rounding::Down, 1, 8) : std::nullopt;
    if (!count) {
        return OutOfRange(Input::Length, kLengthLow, kLengthHigh);
    }
    PollInput in;
    in.count = static_cast<std::uint8_t>(*count);
    const std::optional<std::uint8_t> station = ToByte(t.station, Rounding::Down);
    if (!station) {
        return OutOfRange(Input::Station, kByteLow, kByteHigh);
    }
    // Rounding to nearest shifts the limits compared with the other boxes: "255.5" becomes 256 and
    // is refused, while "-0.5" becomes 0 and passes. Rounded down, they would give 255 and -1.
    const std::optional<std::uint8_t> function = ToByte(t.function, Rounding::HalfToEven);
    if (!function) {
        return OutOfRange(Input::Function, kByteLow, kByteHigh);
    }
    const std::optional<std::uint8_t> start = ToByte(t.start, Rounding::Down);
    if (!start) {
        return OutOfRange(Input::Start, kByteLow, kByteHigh);
    }
    in.station = *station;
    in.function = *function;
    in.start = *start;
    return in;
}

Checked<int> CheckPeriod(std::string_view text) {
    if (!IsNumber(text)) {
        return NotANumber(Input::Period);
    }
    const Parsed<double> n = ParseNumber(text);
    // The range test uses the floor, so "49.6" is refused even though it would round to 50.
    if (!n.ok() || !ToInteger(n.value, Rounding::Down, kShortestPeriod, kLongestPeriod)) {
        return OutOfRange(Input::Period, kPeriodLow, kPeriodHigh);
    }
    // Rounded down it lies in 50..60000, so rounded to nearest it lies in 50..60001.
    return static_cast<int>(
        *ToInteger(n.value, Rounding::HalfToEven, kShortestPeriod, kLongestPeriod + 1));
}

Checked<std::uint8_t> CheckAddressChange(std::string_view presentText, std::string_view newText) {
    // The present address is tested for format only, so "999" passes here.
    if (!IsNumber(presentText)) {
        return NotANumber(Input::PresentAddress);
    }
    if (!IsNumber(newText)) {
        return NotANumber(Input::NewAddress);
    }
    const std::optional<std::uint8_t> address = ToByte(newText, Rounding::Down);
    if (!address) {
        return OutOfRange(Input::NewAddress, kByteLow, kByteHigh);
    }
    return *address;
}

float ParameterWriteScale(int index) {
    const RegisterForm* form = FindRegister(index);
    // An index without a register gets a neutral factor here, whereas CheckParameterWrite throws
    // for it.
    return form != nullptr ? form->writeScale : 1.0F;
}

Checked<ParameterInput> CheckParameterWrite(int index, std::string_view valueText,
                                            std::string_view addressText) {
    const RegisterForm* form = FindRegister(index);
    // A bad index throws rather than giving a Refusal, because it is the caller's mistake and not
    // a typed value. The null test must stay ahead of form->writable.
    if (index < 0 || index > kLastParameterIndex || form == nullptr || !form->writable) {
        throw std::out_of_range("CheckParameterWrite: index outside 0 to 5");
    }
    if (!IsNumber(valueText)) {
        return NotANumber(Input::Value, index);
    }
    const Parsed<float> parsed = ParseFloat32(valueText);
    const bool hasRange = form->writeLow && form->writeHigh;
    // The format has passed, so this means too large for a float, such as "1e39". Values too small
    // to hold, such as "1e-50", parse as 0 and do not come here.
    if (!parsed.ok()) {
        // Beyond the float range is outside any register's typed range as well.
        if (hasRange) {
            return ValueOutOfRange(*form);
        }
        return Refusal{Input::Value, Problem::BeyondFloat, index, 0, 0};
    }
    float v = parsed.value;
    // The range applies to the value as typed, so this test has to come before the scaling: at
    // index 1, "1.5" is compared as 1.5 and only then becomes 15000.
    if (hasRange && (v < *form->writeLow || v > *form->writeHigh)) {
        return ValueOutOfRange(*form);
    }
    v = v * form->writeScale;
    // Raises negatives to 0 before the integer test, which would otherwise refuse them. For a
    // register without a typed range, "-5" is therefore sent as 0.
    if (v < 0.0F) {
        v = 0.0F;
    }
    // The limit applies after rounding: 65535.4 gives 65535, but 65535.5 goes to the even 65536
    // and is refused.
    const std::optional<std::int64_t> n = ToInteger(v, Rounding::HalfToEven, 0, 65535);
    if (!n) {
        return OutOfRange(Input::Value, kRegisterLow, kRegisterHigh, index);
    }
    // The address is checked last, so a faulty value is reported first when both texts are wrong.
    if (!IsNumber(addressText)) {
        return NotANumber(Input::PresentAddress);
    }
    const std::optional<std::uint8_t> address = ToByte(addressText, Rounding::Down);
    if (!address) {
        return OutOfRange(Input::PresentAddress, kByteLow, kByteHigh);
    }
    // Neither cast loses anything: index was bounded at the top and *n is at most 65535.
    return ParameterInput{*address, static_cast<std::uint8_t>(index),
                          static_cast<std::uint16_t>(*n)};
}

Checked<std::uint8_t> CheckDeviceInfoAddress(std::string_view stationText) {
    if (!IsNumber(stationText)) {
        return NotANumber(Input::Station);
    }
    // Unlike the poll, which rounds the same box down, this rounds to nearest: "1.7" means 2 here
    // and 1 in CheckPollInput.
    const std::optional<std::uint8_t> address = ToByte(stationText, Rounding::HalfToEven);
    if (!address) {
        return OutOfRange(Input::Station, kByteLow, kByteHigh);
    }
    return *address;
}

} // namespace qv
