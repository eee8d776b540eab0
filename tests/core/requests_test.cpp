#include "requests.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

struct RequestRow {
    std::function<Request()> build;
    std::vector<std::uint8_t> frame; // every byte written to the port
    std::int16_t recvMode;
    std::int16_t threshold;
    std::size_t shownBytes;
    std::string text; // the request text shown in txtCommand
};

std::ostream& operator<<(std::ostream& os, const RequestRow& row) {
    return os << test::HexName(row.frame);
}

class RequestFrames : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestFrames, BuildsTheFrameByteExactWithItsReplyArming) {
    const RequestRow& row = GetParam();
    const Request r = row.build();
    EXPECT_EQ(r.frame, row.frame);
    EXPECT_EQ(r.recvMode, row.recvMode);
    EXPECT_EQ(r.threshold, row.threshold);
    EXPECT_EQ(r.shownBytes, row.shownBytes);
    EXPECT_EQ(r.text(), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    AllFiveRequests, RequestFrames,
    ::testing::Values(
        // Poll with the start-up values: nine bytes on the wire, the trailing zero not shown.
        RequestRow{[] { return PollRequest(2, 3, 0, 1); },
                   {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00},
                   1,
                   7,
                   8,
                   "02 03 00 00 00 01 84 39 "},
        // Eight registers: threshold 2 x 8 + 5.
        RequestRow{[] { return PollRequest(2, 3, 0, 8); },
                   {0x02, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x3F, 0x00},
                   1,
                   21,
                   8,
                   "02 03 00 00 00 08 44 3F "},
        // Start register 10 in the low byte of the start address.
        RequestRow{[] { return PollRequest(2, 3, 10, 1); },
                   {0x02, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xA4, 0x3B, 0x00},
                   1,
                   7,
                   8,
                   "02 03 00 0A 00 01 A4 3B "},
        // Function code 4 is sent as typed; the reply is still a poll reply.
        RequestRow{[] { return PollRequest(2, 4, 0, 1); },
                   {0x02, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0xF9, 0x00},
                   1,
                   7,
                   8,
                   "02 04 00 00 00 01 31 F9 "},
        // Every byte field at its top.
        RequestRow{[] { return PollRequest(255, 3, 255, 8); },
                   {0xFF, 0x03, 0x00, 0xFF, 0x00, 0x08, 0x61, 0xE2, 0x00},
                   1,
                   21,
                   8,
                   "FF 03 00 FF 00 08 61 E2 "},
        // Address change to 5, through address 0: all eleven bytes shown.
        RequestRow{[] { return AddressChangeRequest(5); },
                   {0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05, 0x7A, 0x02},
                   5,
                   6,
                   11,
                   "00 10 10 00 00 01 02 00 05 7A 02 "},
        RequestRow{[] { return AddressChangeRequest(255); },
                   {0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0xFF, 0xFA, 0x41},
                   5,
                   6,
                   11,
                   "00 10 10 00 00 01 02 00 FF FA 41 "},
        // Address read: fixed, to address 250.
        RequestRow{[] { return AddressReadRequest(); },
                   {0xFA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x91, 0x81},
                   6,
                   6,
                   8,
                   "FA 03 00 00 00 01 91 81 "},
        // Parameter writes to address 1: scaling 0.2, 1 and 6 (x 10000), offset 500, range 0.
        RequestRow{[] { return ParameterWriteRequest(1, 1, 2000); },
                   {0x01, 0x06, 0x0A, 0x01, 0x07, 0xD0, 0xD8, 0x7E},
                   6,
                   6,
                   8,
                   "01 06 0A 01 07 D0 D8 7E "},
        RequestRow{[] { return ParameterWriteRequest(1, 1, 10000); },
                   {0x01, 0x06, 0x0A, 0x01, 0x27, 0x10, 0xC1, 0xEE},
                   6,
                   6,
                   8,
                   "01 06 0A 01 27 10 C1 EE "},
        RequestRow{[] { return ParameterWriteRequest(1, 1, 60000); },
                   {0x01, 0x06, 0x0A, 0x01, 0xEA, 0x60, 0x94, 0x9A},
                   6,
                   6,
                   8,
                   "01 06 0A 01 EA 60 94 9A "},
        RequestRow{[] { return ParameterWriteRequest(1, 2, 500); },
                   {0x01, 0x06, 0x0A, 0x02, 0x01, 0xF4, 0x2B, 0xC5},
                   6,
                   6,
                   8,
                   "01 06 0A 02 01 F4 2B C5 "},
        RequestRow{[] { return ParameterWriteRequest(1, 5, 0); },
                   {0x01, 0x06, 0x0A, 0x05, 0x00, 0x00, 0x9A, 0x13},
                   6,
                   6,
                   8,
                   "01 06 0A 05 00 00 9A 13 "},
        RequestRow{[] { return ParameterWriteRequest(1, 5, 65535); },
                   {0x01, 0x06, 0x0A, 0x05, 0xFF, 0xFF, 0x9B, 0xA3},
                   6,
                   6,
                   8,
                   "01 06 0A 05 FF FF 9B A3 "},
        // Device information: function 0x26, start 0, count 5; a 16-byte reply.
        RequestRow{[] { return DeviceInfoRequest(2); },
                   {0x02, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x3D},
                   7,
                   16,
                   8,
                   "02 26 00 00 00 05 C8 3D "},
        RequestRow{[] { return DeviceInfoRequest(4); },
                   {0x04, 0x26, 0x00, 0x00, 0x00, 0x05, 0xC8, 0x5B},
                   7,
                   16,
                   8,
                   "04 26 00 00 00 05 C8 5B "}),
    [](const ::testing::TestParamInfo<RequestRow>& info) {
        return test::HexName(info.param.frame);
    });

// The poll arms the receive event for the whole of the sensor's reply: the reply's length, as a
// sensor sends it (address, function 3, byte count, two bytes a register, CRC), is the threshold.
struct PollReplyRow {
    const char* name;
    std::uint8_t count;
    std::vector<std::uint8_t> reply; // what the sensor at address 2 answers, wind speed 42
};

std::ostream& operator<<(std::ostream& os, const PollReplyRow& row) {
    return os << row.name;
}

class PollReplyLength : public ::testing::TestWithParam<PollReplyRow> {};

TEST_P(PollReplyLength, ThresholdIsTheLengthOfTheWholeReply) {
    const PollReplyRow& row = GetParam();
    const Request r = PollRequest(2, 3, 0, row.count);
    EXPECT_EQ(r.frame[5], row.count);
    EXPECT_EQ(static_cast<std::size_t>(r.threshold), row.reply.size());
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PollReplyLength,
    ::testing::Values(
        PollReplyRow{"One", 1, {0x02, 0x03, 0x02, 0x00, 0x2A, 0x7D, 0x9B}},
        PollReplyRow{"Two", 2, {0x02, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x07, 0xA9, 0x39}},
        PollReplyRow{"Eight", 8, {0x02, 0x03, 0x10, 0x00, 0x2A, 0x00, 0x07, 0x00, 0x96, 0x00, 0x01,
                                  0x00, 0x00, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x09, 0x1E, 0x8E}}),
    [](const ::testing::TestParamInfo<PollReplyRow>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace qv
