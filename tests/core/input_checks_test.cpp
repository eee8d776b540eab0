/*
 * Runs the texts typed into the window's boxes through the input checks and compares each outcome
 * with a table row: either the converted value or a refusal. AsShown reduces a refusal to its box
 * name and message, so the tables state what the user would see. The tables also pin which test
 * wins when several boxes are wrong, and how each box rounds, since that differs from box to box.
 * The last suite looks at the refusals' raw data instead: input, problem, index and bounds.
 */
#include "input_checks.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

namespace qv {
namespace {

namespace m = message;

// A refusal as the window shows it: the box at fault and its message.
struct Shown {
    std::string field;
    std::string message;

    // Comparing two Outcome variants needs equality on both alternatives, so the struct must
    // supply it.
    friend bool operator==(const Shown&, const Shown&) = default;
    // Lets a failed comparison print the box and message instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const Shown& r) {
        return os << "Refusal{" << r.field << ", " << r.message << "}";
    }
};

// Two outcomes are equal only if they hold the same alternative with equal contents, so an
// accepted value never matches an expected refusal.
template <typename T> using Outcome = std::variant<T, Shown>;

Shown Refused(const char* field, std::string_view text) {
    return Shown{field, std::string(text)};
}

// Asks the refusal itself for its box name and message, so those two lookups are tested along with
// the check. Without a refusal the converted value passes through unchanged.
template <typename T> Outcome<T> AsShown(const Checked<T>& checked) {
    if (const Refusal* r = std::get_if<Refusal>(&checked)) {
        return Shown{r->field(), std::string(r->message())};
    }
    return std::get<T>(checked);
}

// The poll's four boxes, in the order station, function, start, length.
struct PollRow {
    const char* name;
    PollTexts texts;
    Outcome<PollInput> expected;
};

// Makes test output show the row's name in place of a dump of the whole struct.
std::ostream& operator<<(std::ostream& os, const PollRow& row) {
    return os << row.name;
}

class PollChecks : public ::testing::TestWithParam<PollRow> {};

TEST_P(PollChecks, AcceptsOrRefusesWithTheBoxAndItsMessage) {
    EXPECT_EQ(AsShown(CheckPollInput(GetParam().texts)), GetParam().expected);
}

// The casts keep the low eight bits, so 256 would silently become 0; the tables must pass values
// from 0 to 255 for the expectation to mean what it says.
PollInput Poll(int station, int function, int start, int count) {
    return PollInput{static_cast<std::uint8_t>(station), static_cast<std::uint8_t>(function),
                     static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count)};
}

// Rounding decides several rows. Station "-0.5" goes down to -1 and is refused, while the same
// text as function code goes to the nearest even number, 0, and is accepted. Function "254.5"
// gives 254, but "255.5" gives 256 and is refused. "1e309" lies beyond the largest double, about
// 1.8e308, yet it counts as a number: it must bring the range message and not the format one. With
// station "256" and length "9" both out of range, the length is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Boxes, PollChecks,
    ::testing::Values(
        PollRow{"StartUpValues", {"2", "3", "0", "1"}, Poll(2, 3, 0, 1)},
        // The first box that is not a number wins: station, function, length, then start.
        PollRow{"StationAbcFunctionXyz",
                {"abc", "xyz", "0", "1"},
                Refused("txtStationID", m::kStationFormat)},
        PollRow{"FunctionXyzLengthAbc",
                {"2", "xyz", "0", "abc"},
                Refused("txtFunID", m::kFunctionFormat)},
        PollRow{"LengthTestedBeforeStart",
                {"2", "3", "abc", "abc"},
                Refused("txtDataLength", m::kLengthFormat)},
        PollRow{"StartAbc", {"2", "3", "abc", "1"}, Refused("txtStartID", m::kStartFormat)},
        PollRow{"StationEmpty", {"", "3", "0", "1"}, Refused("txtStationID", m::kStationFormat)},
        // The length rounded down lies in 1 to 8.
        PollRow{"Length9", {"2", "3", "0", "9"}, Refused("txtDataLength", m::kLengthRange)},
        PollRow{"Length0", {"2", "3", "0", "0"}, Refused("txtDataLength", m::kLengthRange)},
        PollRow{"LengthMinus3", {"2", "3", "0", "-3"}, Refused("txtDataLength", m::kLengthRange)},
        PollRow{"Length0_5", {"2", "3", "0", "0.5"}, Refused("txtDataLength", m::kLengthRange)},
        PollRow{"LengthBeyondDouble",
                {"2", "3", "0", "1e309"},
                Refused("txtDataLength", m::kLengthRange)},
        PollRow{"Length8_9", {"2", "3", "0", "8.9"}, Poll(2, 3, 0, 8)},
        PollRow{"Length1_0", {"2", "3", "0", "1.0"}, Poll(2, 3, 0, 1)},
        // The length's range comes before the byte fields' ranges.
        PollRow{"LengthRangeBeforeStationRange",
                {"256", "3", "0", "9"},
                Refused("txtDataLength", m::kLengthRange)},
        // Station and start rounded down, the function code to nearest with halves to even.
        PollRow{"Station2_9", {"2.9", "3", "0", "1"}, Poll(2, 3, 0, 1)},
        PollRow{"Function3_5", {"2", "3.5", "0", "1"}, Poll(2, 4, 0, 1)},
        PollRow{"Function2_5", {"2", "2.5", "0", "1"}, Poll(2, 2, 0, 1)},
        PollRow{"Function2_6", {"2", "2.6", "0", "1"}, Poll(2, 3, 0, 1)},
        PollRow{"Start7_99", {"2", "3", "7.99", "1"}, Poll(2, 3, 7, 1)},
        PollRow{"AllAtTheirTop", {"255.9", "254.5", "255", "8"}, Poll(255, 254, 255, 8)},
        PollRow{"FunctionMinusHalfIsZero", {"2", "-0.5", "0", "1"}, Poll(2, 0, 0, 1)},
        // Bytes outside 0 to 255 are refused, naming the box.
        PollRow{"Station256", {"256", "3", "0", "1"}, Refused("txtStationID", m::kStationRange)},
        PollRow{"StationMinus1", {"-1", "3", "0", "1"}, Refused("txtStationID", m::kStationRange)},
        PollRow{
            "StationMinusHalf", {"-0.5", "3", "0", "1"}, Refused("txtStationID", m::kStationRange)},
        PollRow{"StationBeyondDouble",
                {"1e309", "3", "0", "1"},
                Refused("txtStationID", m::kStationRange)},
        PollRow{"Function256", {"2", "256", "0", "1"}, Refused("txtFunID", m::kFunctionRange)},
        PollRow{"Function255_5RoundsTo256",
                {"2", "255.5", "0", "1"},
                Refused("txtFunID", m::kFunctionRange)},
        PollRow{"FunctionMinus1", {"2", "-1", "0", "1"}, Refused("txtFunID", m::kFunctionRange)},
        PollRow{"Start256", {"2", "3", "256", "1"}, Refused("txtStartID", m::kStartRange)},
        PollRow{
            "StartMinus1e309", {"2", "3", "-1e309", "1"}, Refused("txtStartID", m::kStartRange)}),
    [](const ::testing::TestParamInfo<PollRow>& info) { return std::string(info.param.name); });

// Rows of one text box and what the check makes of it.
template <typename T> struct OneBoxRow {
    // Also becomes the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores; that is why 2.5 is written 2_5.
    const char* name;
    const char* text;
    // For a std::uint8_t row the value has to be written as std::uint8_t{2}: a plain int literal
    // would be a narrowing conversion, which the variant's constructor does not accept.
    Outcome<T> expected;
};

template <typename T> std::ostream& operator<<(std::ostream& os, const OneBoxRow<T>& row) {
    return os << row.name;
}

// Works for any row type with a name member, so the suites below can share it as their name
// generator.
template <typename Row> std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

using PeriodRow = OneBoxRow<int>;
class PeriodChecks : public ::testing::TestWithParam<PeriodRow> {};

// The range test and the result use different roundings of the same text. "60000.9" rounds down to
// 60000, passes the upper bound and is then set as 60001, so an accepted period can lie one above
// that bound.
TEST_P(PeriodChecks, TestsRoundedDownAndSetsRoundedToNearest) {
    EXPECT_EQ(AsShown(CheckPeriod(GetParam().text)), GetParam().expected);
}

// At the lower end "49.9" rounds down to 49 and is refused, although the nearest whole number
// would be 50. "50.5" is a tie and goes to the even 50, while "50.6" goes to 51. Text that is no
// number, the empty text included, gets the format message; "1e309" gets the range message.
INSTANTIATE_TEST_SUITE_P(
    TimerSet, PeriodChecks,
    ::testing::Values(PeriodRow{"Abc", "abc", Refused("txtTimerSet", m::kPeriodFormat)},
                      PeriodRow{"Empty", "", Refused("txtTimerSet", m::kPeriodFormat)},
                      PeriodRow{"Below50", "49.9", Refused("txtTimerSet", m::kPeriodRange)},
                      PeriodRow{"Above60000", "60001", Refused("txtTimerSet", m::kPeriodRange)},
                      PeriodRow{"Negative", "-100", Refused("txtTimerSet", m::kPeriodRange)},
                      PeriodRow{"BeyondDouble", "1e309", Refused("txtTimerSet", m::kPeriodRange)},
                      PeriodRow{"At50", "50", 50}, PeriodRow{"At60000", "60000", 60000},
                      PeriodRow{"StartUp1000", "1000", 1000},
                      PeriodRow{"Just60000RoundsUp", "60000.9", 60001},
                      PeriodRow{"Near50RoundsUp", "50.6", 51}, PeriodRow{"HalfToEven", "50.5", 50}),
    RowName<PeriodRow>);

struct AddressChangeRow {
    const char* name;
    // Text of the box txtSetID(0), tested first: if both boxes are wrong, this one is reported.
    const char* present;
    const char* next;
    // Holds the new address alone, since the present one only has to parse.
    Outcome<std::uint8_t> expected;
};

std::ostream& operator<<(std::ostream& os, const AddressChangeRow& row) {
    return os << row.name;
}

class AddressChangeChecks : public ::testing::TestWithParam<AddressChangeRow> {};

TEST_P(AddressChangeChecks, TestsBothBoxesAndSendsTheNewAddressRoundedDown) {
    const AddressChangeRow& row = GetParam();
    EXPECT_EQ(AsShown(CheckAddressChange(row.present, row.next)), row.expected);
}

// Present address "300" passes although it would not fit a byte, because its range is not tested
// here. The new address is rounded down before its range test, so "7.9" gives 7 and "-0.5" becomes
// -1 and is refused.
INSTANTIATE_TEST_SUITE_P(
    SetID, AddressChangeChecks,
    ::testing::Values(
        AddressChangeRow{"PresentAbc", "abc", "x",
                         Refused("txtSetID(0)", m::kPresentAddressFormat)},
        AddressChangeRow{"PresentAbcNewValid", "abc", "5",
                         Refused("txtSetID(0)", m::kPresentAddressFormat)},
        AddressChangeRow{"NewX", "1", "x", Refused("txtSetID(1)", m::kNewAddressFormat)},
        AddressChangeRow{"NewEmpty", "1", "", Refused("txtSetID(1)", m::kNewAddressFormat)},
        // The present address must be a number but takes no part.
        AddressChangeRow{"Present300New5", "300", "5", std::uint8_t{5}},
        AddressChangeRow{"New7_9", "1", "7.9", std::uint8_t{7}},
        AddressChangeRow{"New0", "1", "0", std::uint8_t{0}},
        AddressChangeRow{"New255", "1", "255", std::uint8_t{255}},
        AddressChangeRow{"New256", "1", "256", Refused("txtSetID(1)", m::kNewAddressRange)},
        AddressChangeRow{"NewMinus1", "1", "-1", Refused("txtSetID(1)", m::kNewAddressRange)},
        AddressChangeRow{"NewMinusHalf", "1", "-0.5", Refused("txtSetID(1)", m::kNewAddressRange)},
        AddressChangeRow{"NewBeyondDouble", "1", "1e309",
                         Refused("txtSetID(1)", m::kNewAddressRange)}),
    RowName<AddressChangeRow>);

struct ParameterRow {
    const char* name;
    // Picks the rule for the value and, in a refusal, the number in the box name: index 5 gives
    // "txtValue(5)". Valid indices run from 0 to 5.
    int index;
    const char* value;
    // Text of the present-address box. Unlike in the address change, its range counts here,
    // because the write is sent to this address.
    const char* address;
    Outcome<ParameterInput> expected;
};

std::ostream& operator<<(std::ostream& os, const ParameterRow& row) {
    return os << row.name;
}

class ParameterChecks : public ::testing::TestWithParam<ParameterRow> {};

TEST_P(ParameterChecks, ConvertsTheValueToItsRegister) {
    const ParameterRow& row = GetParam();
    EXPECT_EQ(AsShown(CheckParameterWrite(row.index, row.value, row.address)), row.expected);
}

// Takes the address first, whereas a row lists the index first. The casts cut silently, so address
// and index must fit a byte and value must fit 16 bits.
ParameterInput Write(int address, int index, int value) {
    return ParameterInput{static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(index),
                          static_cast<std::uint16_t>(value)};
}

// For index 2 the range is tested before rounding: "1000.5" is refused although half to even would
// give 1000. Index 5 works the other way round: "65535.5" becomes 65536 first and is then refused
// as too large for the register. Negative values at the indices without a range test end at 0,
// even where rounding gives -1, as for "-0.6". "1e39" exceeds the largest float, about 3.4e38;
// index 1 reports that as its ordinary range message, index 5 with a message of its own.
INSTANTIATE_TEST_SUITE_P(
    CmdSet, ParameterChecks,
    ::testing::Values(
        // Index 1: 0.2 to 6, compared as floats, times 10000.
        ParameterRow{"Scaling0_2", 1, "0.2", "1", Write(1, 1, 2000)},
        ParameterRow{"Scaling1", 1, "1", "1", Write(1, 1, 10000)},
        ParameterRow{"Scaling6", 1, "6", "1", Write(1, 1, 60000)},
        ParameterRow{"Scaling0_19", 1, "0.19", "1", Refused("txtValue(1)", m::kScalingRange)},
        ParameterRow{"Scaling6_01", 1, "6.01", "1", Refused("txtValue(1)", m::kScalingRange)},
        ParameterRow{"ScalingAbc", 1, "abc", "1", Refused("txtValue(1)", m::kValueFormat)},
        ParameterRow{"ScalingEmpty", 1, "", "1", Refused("txtValue(1)", m::kValueFormat)},
        ParameterRow{"ScalingBeyondFloat", 1, "1e39", "1",
                     Refused("txtValue(1)", m::kScalingRange)},
        // Index 2: 1 to 1000, rounded to nearest with halves to even.
        ParameterRow{"Offset500", 2, "500", "1", Write(1, 2, 500)},
        ParameterRow{"Offset1", 2, "1", "1", Write(1, 2, 1)},
        ParameterRow{"Offset1000", 2, "1000", "1", Write(1, 2, 1000)},
        ParameterRow{"Offset0_5", 2, "0.5", "1", Refused("txtValue(2)", m::kOffsetRange)},
        ParameterRow{"Offset1000_5", 2, "1000.5", "1", Refused("txtValue(2)", m::kOffsetRange)},
        ParameterRow{"Offset500_5", 2, "500.5", "1", Write(1, 2, 500)},
        ParameterRow{"Offset501_5", 2, "501.5", "1", Write(1, 2, 502)},
        // Index 5: no range test; negative gives 0, the register holds at most 65535.
        ParameterRow{"RangeMinus3", 5, "-3", "1", Write(1, 5, 0)},
        ParameterRow{"Range65535", 5, "65535", "1", Write(1, 5, 65535)},
        ParameterRow{"Range30BelowItsHint", 5, "30", "1", Write(1, 5, 30)},
        ParameterRow{"Range65536", 5, "65536", "1", Refused("txtValue(5)", m::kRegisterRange)},
        ParameterRow{"Range65535_5", 5, "65535.5", "1", Refused("txtValue(5)", m::kRegisterRange)},
        ParameterRow{"RangeBeyondFloat", 5, "1e39", "1",
                     Refused("txtValue(5)", m::kValueBeyondFloat)},
        ParameterRow{"RangeMinusBeyondFloat", 5, "-1e39", "1",
                     Refused("txtValue(5)", m::kValueBeyondFloat)},
        // The hidden indices without a range test.
        ParameterRow{"Index0", 0, "12.5", "1", Write(1, 0, 12)},
        ParameterRow{"Index3Negative", 3, "-0.1", "1", Write(1, 3, 0)},
        ParameterRow{"Index0NegativeRoundingToMinusOne", 0, "-0.6", "1", Write(1, 0, 0)},
        ParameterRow{"Index4", 4, "9600", "1", Write(1, 4, 9600)},
        // The address from the present-address box, rounded down, tested after the value.
        ParameterRow{"Address2_9", 5, "30", "2.9", Write(2, 5, 30)},
        ParameterRow{"Address255", 5, "30", "255", Write(255, 5, 30)},
        ParameterRow{"AddressAbc", 5, "30", "abc",
                     Refused("txtSetID(0)", m::kPresentAddressFormat)},
        ParameterRow{"Address256", 5, "30", "256", Refused("txtSetID(0)", m::kPresentAddressRange)},
        ParameterRow{"AddressMinus1", 5, "30", "-1",
                     Refused("txtSetID(0)", m::kPresentAddressRange)},
        ParameterRow{"ValueTestedBeforeAddress", 1, "abc", "abc",
                     Refused("txtValue(1)", m::kValueFormat)}),
    RowName<ParameterRow>);

// A bad index is a caller's error and not something typed, so it throws instead of returning a
// refusal. Both texts are valid numbers here, which leaves the index as the only cause. The values
// -1 and 6 are the nearest ones outside 0 to 5.
TEST(ParameterChecks, IndexOutsideTheSixButtonsThrows) {
    EXPECT_THROW(CheckParameterWrite(-1, "1", "1"), std::out_of_range);
    EXPECT_THROW(CheckParameterWrite(6, "1", "1"), std::out_of_range);
}

using DeviceInfoRow = OneBoxRow<std::uint8_t>;
class DeviceInfoChecks : public ::testing::TestWithParam<DeviceInfoRow> {};

// Reads the same box as the poll's station but rounds it differently: "2.9" gives 3 here and 2 in
// the poll.
TEST_P(DeviceInfoChecks, RoundsTheStationToNearestHalvesToEven) {
    EXPECT_EQ(AsShown(CheckDeviceInfoAddress(GetParam().text)), GetParam().expected);
}

// The ties show the even rule from both sides: "2.5" goes down to 2 and "3.5" up to 4. "-0.5"
// becomes 0 and is accepted, while the poll refuses it as a station. "255.5" rounds to 256 and is
// out of range.
INSTANTIATE_TEST_SUITE_P(
    StationID, DeviceInfoChecks,
    ::testing::Values(
        DeviceInfoRow{"Station2", "2", std::uint8_t{2}},
        DeviceInfoRow{"Station2_5", "2.5", std::uint8_t{2}},
        DeviceInfoRow{"Station3_5", "3.5", std::uint8_t{4}},
        DeviceInfoRow{"Station2_9", "2.9", std::uint8_t{3}},
        DeviceInfoRow{"StationMinusHalf", "-0.5", std::uint8_t{0}},
        DeviceInfoRow{"StationAbc", "abc", Refused("txtStationID", m::kStationFormat)},
        DeviceInfoRow{"Station256", "256", Refused("txtStationID", m::kStationRange)},
        DeviceInfoRow{"Station255_5", "255.5", Refused("txtStationID", m::kStationRange)}),
    RowName<DeviceInfoRow>);

// The refusal as data, which the command line words in its own language: which input, what was
// wrong, and the bounds it must come to.
struct DataRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. One return
    // type lets checks with different results share the table.
    Checked<int> (*check)();
    Input input;
    Problem problem;
    // The value's index for Input::Value; the rows for other inputs expect 0.
    int index;
    // Both bounds are 0 where no range was involved, as for NotANumber and BeyondFloat.
    double low;
    double high;
};

std::ostream& operator<<(std::ostream& os, const DataRow& row) {
    return os << row.name;
}

// Brings any check's result to one type by keeping a refusal and replacing an accepted value with
// 0. The 0 carries no meaning: it only makes the test fail at its first assertion if a check
// accepts what it should refuse.
template <typename T> Checked<int> Only(const Checked<T>& c) {
    if (const Refusal* r = std::get_if<Refusal>(&c)) {
        return *r;
    }
    return 0;
}

class RefusalData : public ::testing::TestWithParam<DataRow> {};

TEST_P(RefusalData, SaysWhichInputWhatWasWrongAndItsBounds) {
    const DataRow& row = GetParam();
    const Checked<int> got = row.check();
    // Stops the test before std::get, which would throw if the check had accepted the input.
    ASSERT_TRUE(std::holds_alternative<Refusal>(got));
    const Refusal& r = std::get<Refusal>(got);
    EXPECT_EQ(r.input, row.input);
    EXPECT_EQ(r.problem, row.problem);
    EXPECT_EQ(r.index, row.index);
    // 0.2 has no exact binary form and differs between float and double. Casting both sides to
    // float makes the bound match whichever of the two it was stored from.
    EXPECT_FLOAT_EQ(static_cast<float>(r.low), static_cast<float>(row.low));
    EXPECT_FLOAT_EQ(static_cast<float>(r.high), static_cast<float>(row.high));
}

// Each row breaks one input and keeps the others valid, so the refusal can come from that input
// alone. "ValueAddress999" uses parameter index 0, so its 0 fits both an index passed on and one
// left unset; the input it must name is the address.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalData,
    ::testing::Values(
        DataRow{"LengthNine",
                [] {
                    return Only(CheckPollInput({"2", "3", "0", "9"}));
                },
                Input::Length, Problem::OutOfRange, 0, 1, 8},
        DataRow{"StationWord",
                [] {
                    return Only(CheckPollInput({"x", "3", "0", "1"}));
                },
                Input::Station, Problem::NotANumber, 0, 0, 0},
        DataRow{"Period40", [] { return Only(CheckPeriod("40")); }, Input::Period,
                Problem::OutOfRange, 0, 50, 60000},
        DataRow{"NewAddress300", [] { return Only(CheckAddressChange("1", "300")); },
                Input::NewAddress, Problem::OutOfRange, 0, 0, 255},
        DataRow{"Scaling7", [] { return Only(CheckParameterWrite(1, "7", "1")); }, Input::Value,
                Problem::OutOfRange, 1, 0.2, 6},
        DataRow{"Offset0", [] { return Only(CheckParameterWrite(2, "0", "1")); }, Input::Value,
                Problem::OutOfRange, 2, 1, 1000},
        DataRow{"Register70000", [] { return Only(CheckParameterWrite(4, "70000", "1")); },
                Input::Value, Problem::OutOfRange, 4, 0, 65535},
        DataRow{"BeyondFloat", [] { return Only(CheckParameterWrite(3, "1e39", "1")); },
                Input::Value, Problem::BeyondFloat, 3, 0, 0},
        DataRow{"ValueAddress999", [] { return Only(CheckParameterWrite(0, "1", "999")); },
                Input::PresentAddress, Problem::OutOfRange, 0, 0, 255}),
    RowName<DataRow>);

} // namespace
} // namespace qv
