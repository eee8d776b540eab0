/*
 * Holds the RFC 2217 option code to exact bytes in both directions. A line format becomes an
 * ordered list of settings, each setting becomes a payload of one command byte and its value, and
 * a payload is decoded back or refused. Decoded settings are then applied to a line format, which
 * must change in the named field alone or not at all. Apart from the first test, the cases are
 * table rows, so a new case needs only a row with a name of its own.
 */
#include "com_port_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::transport::rfc2217 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ComPortOption, SettingsForTheSensorsLineAskForRateSizeParityAndStopInThatOrder) {
    const transport::LineFormat format{19200, 8, transport::Parity::Even, 2};
    std::vector<Bytes> payloads;
    for (const Setting& s : SettingsFor(format)) {
        // False encodes as the client, giving commands 1 to 4; the server's would be 101 to 104.
        payloads.push_back(Encode(s, false));
    }
    // Comparing the whole list also catches a setting that is missing, extra or out of order.
    const std::vector<Bytes> expected{
        {1, 0x00, 0x00, 0x4B, 0x00}, // SET-BAUDRATE 19200, network order
        {2, 8},                      // SET-DATASIZE
        {3, 3},                      // SET-PARITY even
        {4, 2},                      // SET-STOPSIZE 2
    };
    EXPECT_EQ(payloads, expected);
}

// `payload` is written out by hand as the exact bytes. `fromServer` adds 100 to the command byte:
// SetBaudRate is 1 from the client and 101 from the server.
struct RoundTripRow {
    const char* name;
    Setting setting;
    bool fromServer;
    Bytes payload;
};

class RoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, EncodesAndDecodesBackToTheSame) {
    const RoundTripRow& row = GetParam();
    EXPECT_EQ(Encode(row.setting, row.fromServer), row.payload);
    // Decode gets the row's bytes, not Encode's result, so a matching mistake in both cannot
    // cancel out.
    const std::optional<Decoded> decoded = Decode(row.payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->fromServer, row.fromServer);
    EXPECT_EQ(decoded->setting.command, row.setting.command);
    EXPECT_EQ(decoded->setting.value, row.setting.value);
}

// Rates take four bytes, high byte first: 2400 is 0x0960 (9 * 256 + 96) and 9600 is 0x2580 (37 *
// 256 + 128). The other commands here take one. A value of 0 asks for the current setting instead
// of changing it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoundTrip,
    testing::Values(
        RoundTripRow{"ClientRate2400", {Command::SetBaudRate, 2400}, false, {1, 0, 0, 0x09, 0x60}},
        RoundTripRow{"ServerRate9600", {Command::SetBaudRate, 9600}, true, {101, 0, 0, 0x25, 0x80}},
        // A rate whose bytes hold 0xFF: escaping it is the Telnet layer's work, not this one's.
        RoundTripRow{
            "RateWithFF", {Command::SetBaudRate, 0x0001FFFF}, false, {1, 0, 1, 0xFF, 0xFF}},
        RoundTripRow{"ServerDataSize", {Command::SetDataSize, 8}, true, {102, 8}},
        RoundTripRow{"ParityQuestion", {Command::SetParity, 0}, false, {3, 0}},
        RoundTripRow{"ServerStopSize", {Command::SetStopSize, 1}, true, {104, 1}},
        RoundTripRow{"SpaceParity", {Command::SetParity, 5}, false, {3, 5}},
        RoundTripRow{"PurgeBoth", {Command::PurgeData, kPurgeBoth}, false, {12, 3}}),
    [](const testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.name); });

struct BadPayloadRow {
    const char* name;
    Bytes payload;
};

class BadPayloads : public testing::TestWithParam<BadPayloadRow> {};

TEST_P(BadPayloads, AreNotTakenForASetting) {
    EXPECT_FALSE(Decode(GetParam().payload).has_value());
}

// The length must fit the command exactly, neither short nor long: ShortRate has three of the four
// value bytes and LongRate has five. Commands 13 and 113 are refused in either direction, though
// 12 is known.
INSTANTIATE_TEST_SUITE_P(Rows, BadPayloads,
                         testing::Values(BadPayloadRow{"Empty", {}},
                                         BadPayloadRow{"UnknownCommand", {13, 1}},
                                         BadPayloadRow{"UnknownServerCommand", {113, 1}},
                                         BadPayloadRow{"ShortRate", {101, 0, 0x25, 0x80}},
                                         BadPayloadRow{"LongRate", {1, 0, 0, 0x25, 0x80, 0}},
                                         BadPayloadRow{"SizeWithoutValue", {102}},
                                         BadPayloadRow{"SizeWithTwoValues", {2, 8, 1}}),
                         [](const testing::TestParamInfo<BadPayloadRow>& info) {
                             // GoogleTest builds the test's name from this, so a row's name must
                             // be unique in its table and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

struct ApplyRow {
    const char* name;
    Setting setting;
    // True also for a setting that leaves the format as it was, such as a question or a purge;
    // false for a value that is refused.
    bool accepted;
    transport::LineFormat after; // from 9600 8N1
};

class ApplyToFormat : public testing::TestWithParam<ApplyRow> {};

TEST_P(ApplyToFormat, ChangesOnlyWhatTheSettingSays) {
    const ApplyRow& row = GetParam();
    // Each row starts from a fresh default format, and all four fields are compared, so a change
    // to the wrong field shows. An `after` of {} therefore means that nothing changed.
    transport::LineFormat format{};
    EXPECT_EQ(Apply(row.setting, format), row.accepted);
    EXPECT_EQ(format.baud, row.after.baud);
    EXPECT_EQ(format.dataBits, row.after.dataBits);
    EXPECT_EQ(format.parity, row.after.parity);
    EXPECT_EQ(format.stopBits, row.after.stopBits);
}

// 0x80000000 is 2147483648, one more than a signed 32-bit integer holds. Stop size 3 means one and
// a half stop bits in RFC 2217 and is refused, as are nine data bits and parity 9.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApplyToFormat,
    testing::Values(
        ApplyRow{"Rate", {Command::SetBaudRate, 4800}, true, {4800, 8, transport::Parity::None, 1}},
        ApplyRow{"RateQuestion", {Command::SetBaudRate, 0}, true, {}},
        ApplyRow{"RateBeyondInt", {Command::SetBaudRate, 0x80000000u}, false, {}},
        ApplyRow{
            "SevenBits", {Command::SetDataSize, 7}, true, {9600, 7, transport::Parity::None, 1}},
        ApplyRow{"NineBits", {Command::SetDataSize, 9}, false, {}},
        ApplyRow{"Odd", {Command::SetParity, 2}, true, {9600, 8, transport::Parity::Odd, 1}},
        ApplyRow{"Even", {Command::SetParity, 3}, true, {9600, 8, transport::Parity::Even, 1}},
        ApplyRow{"Mark", {Command::SetParity, 4}, true, {9600, 8, transport::Parity::Mark, 1}},
        ApplyRow{"Space", {Command::SetParity, 5}, true, {9600, 8, transport::Parity::Space, 1}},
        ApplyRow{"UnknownParity", {Command::SetParity, 9}, false, {}},
        ApplyRow{
            "TwoStops", {Command::SetStopSize, 2}, true, {9600, 8, transport::Parity::None, 2}},
        ApplyRow{"OneAndAHalfStops", {Command::SetStopSize, 3}, false, {}},
        ApplyRow{"NotFraming", {Command::PurgeData, kPurgeBoth}, true, {}}),
    [](const testing::TestParamInfo<ApplyRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::transport::rfc2217
