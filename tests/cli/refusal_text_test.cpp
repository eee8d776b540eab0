// The English of the input checks' refusals, from what each refusal holds: the words that the
// command line's messages are made of.

#include "input_checks.h"
#include "refusal_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv::cli {
namespace {

struct RefusalRow {
    const char* name;
    Refusal refusal;
    const char* option;
    const char* typed;
    const char* expected;
};

void PrintTo(const RefusalRow& r, std::ostream* os) {
    *os << r.name;
}

class RefusalWords : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusalWords, SayWhatTheValueMustBe) {
    const RefusalRow& row = GetParam();
    EXPECT_EQ(ExplainRefusal(row.refusal, row.option, row.typed), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalWords,
    ::testing::Values(
        RefusalRow{"StationNotANumber",
                   {Input::Station, Problem::NotANumber, 0, 0, 0},
                   "--address",
                   "x",
                   "--address must be a number (got 'x')"},
        RefusalRow{"StationOutOfRange",
                   {Input::Station, Problem::OutOfRange, 0, 0, 255},
                   "--address",
                   "256",
                   "--address must be a number from 0 to 255 (got '256')"},
        RefusalRow{"LengthOutOfRange",
                   {Input::Length, Problem::OutOfRange, 0, 1, 8},
                   "--count",
                   "9",
                   "--count must be a number from 1 to 8 (got '9')"},
        RefusalRow{"NewAddressNotANumber",
                   {Input::NewAddress, Problem::NotANumber, 0, 0, 0},
                   "NEW",
                   "",
                   "NEW must be a number (got '')"},
        // The period's bounds are said also when no number was typed at all.
        RefusalRow{"PeriodNotANumber",
                   {Input::Period, Problem::NotANumber, 0, 0, 0},
                   "--interval",
                   "abc",
                   "--interval must be a number of milliseconds from 50 to 60000 (got 'abc')"},
        RefusalRow{"PeriodOutOfRange",
                   {Input::Period, Problem::OutOfRange, 0, 50, 60000},
                   "--interval",
                   "49.9",
                   "--interval must be a number of milliseconds from 50 to 60000 (got '49.9')"},
        RefusalRow{"ValueNotANumber",
                   {Input::Value, Problem::NotANumber, 3, 0, 0},
                   "VALUE",
                   "1e",
                   "VALUE must be a number (digits, no letters) (got '1e')"},
        RefusalRow{"ScalingOutOfItsRange",
                   {Input::Value, Problem::OutOfRange, 1, 0.2F, 6.0F},
                   "VALUE",
                   "7",
                   "VALUE must be from 0.2 to 6 for the scaling coefficient (index 1) (got '7')"},
        RefusalRow{"OffsetOutOfItsRange",
                   {Input::Value, Problem::OutOfRange, 2, 1, 1000},
                   "VALUE",
                   "0",
                   "VALUE must be from 1 to 1000 for the offset (index 2) (got '0')"},
        RefusalRow{"RegisterValueTooLarge",
                   {Input::Value, Problem::OutOfRange, 5, 0, 65535},
                   "VALUE",
                   "70000",
                   "VALUE must come to a register value from 0 to 65535 (got '70000')"},
        RefusalRow{"BeyondFloat",
                   {Input::Value, Problem::BeyondFloat, 3, 0, 0},
                   "VALUE",
                   "1e39",
                   "VALUE lies beyond the range of a 32-bit floating-point number (got '1e39')"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusals as the checks make them, worded: the bounds and names come from the checks' own
// data, not from this program.
struct CheckedRow {
    const char* name;
    Checked<ParameterInput> checked;
    const char* typed;
    const char* expected;
};

void PrintTo(const CheckedRow& r, std::ostream* os) {
    *os << r.name;
}

class CheckedWords : public ::testing::TestWithParam<CheckedRow> {};

TEST_P(CheckedWords, WordTheChecksOwnRefusal) {
    const CheckedRow& row = GetParam();
    ASSERT_FALSE(Accepted(row.checked));
    EXPECT_EQ(ExplainRefusal(std::get<Refusal>(row.checked), "VALUE", row.typed), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ParameterWrites, CheckedWords,
    ::testing::Values(
        CheckedRow{"ScalingTooSmall", CheckParameterWrite(1, "0.1", "2"), "0.1",
                   "VALUE must be from 0.2 to 6 for the scaling coefficient (index 1) (got '0.1')"},
        CheckedRow{"OffsetTooLarge", CheckParameterWrite(2, "1001", "2"), "1001",
                   "VALUE must be from 1 to 1000 for the offset (index 2) (got '1001')"},
        CheckedRow{"MaximumRangeTooLarge", CheckParameterWrite(5, "65536", "2"), "65536",
                   "VALUE must come to a register value from 0 to 65535 (got '65536')"},
        CheckedRow{"Letters", CheckParameterWrite(4, "96OO", "2"), "96OO",
                   "VALUE must be a number (digits, no letters) (got '96OO')"},
        CheckedRow{"BeyondFloat", CheckParameterWrite(3, "1e39", "2"), "1e39",
                   "VALUE lies beyond the range of a 32-bit floating-point number (got '1e39')"},
        CheckedRow{"AddressOutOfRange", CheckParameterWrite(3, "1", "256"), "256",
                   "VALUE must be a number from 0 to 255 (got '256')"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::cli
