// The port names a user types and the numbering's reading of a machine's ttys, without the
// machine: the survey is given as data.

#include "com_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace qv {
namespace {

struct ComNameCase {
    const char* name;
    std::string text;
    std::optional<int> number;
};

void PrintTo(const ComNameCase& row, std::ostream* out) {
    *out << row.name;
}

class ComNumber : public ::testing::TestWithParam<ComNameCase> {};

TEST_P(ComNumber, Row) {
    EXPECT_EQ(ComNumberOf(GetParam().text), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComNumber,
    ::testing::Values(
        ComNameCase{"Upper", "COM3", 3}, ComNameCase{"Lower", "com25", 25},
        ComNameCase{"Mixed", "cOm1", 1},
        // Out of range, but still a COM number: the caller refuses it as one.
        ComNameCase{"Zero", "COM0", 0}, ComNameCase{"LeadingZero", "COM007", 7},
        ComNameCase{"TooLongToRead", "COM99999999999999999999", kLastComPort + 1},
        ComNameCase{"NoDigits", "COM", std::nullopt}, ComNameCase{"Sign", "COM-1", std::nullopt},
        ComNameCase{"Trailing", "COM3x", std::nullopt}, ComNameCase{"Blank", "COM 3", std::nullopt},
        ComNameCase{"Path", "/dev/COM3", std::nullopt}, ComNameCase{"Empty", "", std::nullopt},
        ComNameCase{"OtherWord", "CON3", std::nullopt}),
    [](const ::testing::TestParamInfo<ComNameCase>& info) { return info.param.name; });

TEST(ComPortsNumbered, WhatTheSurveyFoundAndNothingElse) {
    TtySurvey survey;
    survey.devDir = "/r/dev";
    survey.ttys = {
        {"ttyS1", "16550A", true},   {"ttyS0", "", true}, // a placeholder: no UART behind it
        {"ttyUSB1", "", false},                           // gone between the two looks: no node
        {"ttyUSB1234567", "", true},                      // no number the kernel gives
        {"ttyACM2", "", true},       {"ttyUSB0", "", true},
    };
    survey.stableNames = {
        {"/r/dev/serial/by-id/b", "b", "/r/dev/ttyUSB0", true},
        {"/r/dev/serial/by-id/a", "a", "/r/dev/ttyUSB9", false}, // its adapter is gone
    };
    const ComPorts ports = ComPorts::Numbered(survey);
    EXPECT_EQ(ports.listing(), "COM1  /r/dev/serial/by-id/b  (/r/dev/ttyUSB0)\n"
                               "COM2  /r/dev/ttyS1  (16550A)\n"
                               "COM3  /r/dev/ttyACM2\n");
    EXPECT_EQ(ports.device(4), "/r/dev/ttyS3");
}

} // namespace
} // namespace qv
