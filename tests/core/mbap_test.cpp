// MODBUS TCP's frames: the header, and an RTU frame turned into a MODBUS TCP one and back.

#include "crc16.h"
#include "mbap.h"
#include "requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::mbap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The RTU frame's two check bytes are dropped and a header is put in front. Its length field, 6,
// counts what follows it: one address byte, one function byte, two for the start and two for the
// count.
TEST(Mbap, RtuRequestBecomesTheRequestWithoutAddressAndCheck) {
    const Request poll = PollRequest(0x11, 3, 0x6B, 3);
    // The poll's frame carries a 0x00 after its 8 bytes, which is no part of the request and must
    // be cut off first.
    EXPECT_EQ(FromRtu(std::span(poll.frame).first(8), 0x0102),
              (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}));
}

TEST(Mbap, PduBecomesTheRtuFrameWithItsCheck) {
    const Bytes pdu{0x03, 0x02, 0x00, 0x4D};
    // The check a sensor at 2 puts on this reply.
    EXPECT_EQ(ToRtu(2, pdu), (Bytes{0x02, 0x03, 0x02, 0x00, 0x4D, 0x3C, 0x71}));
}

// The function comes back with its top bit set: 0x03 | 0x80 = 0x83. The length 3 covers the
// address 9, that function byte and the code 0x0B.
TEST(Mbap, GatewayExceptionCarriesTheFunctionWithItsBitAndTheCode) {
    EXPECT_EQ(ExceptionFrame(7, 9, 0x03, 0x0B),
              (Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x09, 0x83, 0x0B}));
}

struct HeaderRow {
    const char* name;
    Bytes bytes;
    // Empty when fewer than the header's 7 bytes are there. A header with bad contents is still
    // read; judging it is left to CheckHeader.
    std::optional<Header> header;
    // Not looked at when no header is expected.
    HeaderFault fault;
};

class MbapHeaders : public testing::TestWithParam<HeaderRow> {};

TEST_P(MbapHeaders, AreReadAndChecked) {
    const HeaderRow& row = GetParam();
    const std::optional<Header> header = ReadHeader(row.bytes);
    ASSERT_EQ(header, row.header);
    if (header) {
        EXPECT_EQ(CheckHeader(*header), row.fault);
    }
}

// Fields are read high byte first, so 0xAB, 0xCD gives 0xABCD. Lengths from 3 to 254 pass, and 2
// and 255 sit just outside. The length includes the address byte, so 254 leaves 253 bytes for the
// PDU.
INSTANTIATE_TEST_SUITE_P(
    Rows, MbapHeaders,
    testing::Values(
        HeaderRow{
            "Good", {0xAB, 0xCD, 0, 0, 0, 6, 0x11}, Header{0xABCD, 0, 6, 0x11}, HeaderFault::None},
        HeaderRow{"NotAllThere", {0, 1, 0, 0, 0, 6}, std::nullopt, HeaderFault::None},
        HeaderRow{"Shortest", {0, 1, 0, 0, 0, 3, 1}, Header{1, 0, 3, 1}, HeaderFault::None},
        HeaderRow{"Longest", {0, 1, 0, 0, 0, 254, 1}, Header{1, 0, 254, 1}, HeaderFault::None},
        HeaderRow{"TooShort", {0, 1, 0, 0, 0, 2, 1}, Header{1, 0, 2, 1}, HeaderFault::TooShort},
        HeaderRow{"TooLong", {0, 1, 0, 0, 0, 255, 1}, Header{1, 0, 255, 1}, HeaderFault::TooLong},
        HeaderRow{"LengthFarBeyond",
                  {0, 1, 0, 0, 0xFF, 0xFF, 1},
                  Header{1, 0, 0xFFFF, 1},
                  HeaderFault::TooLong},
        HeaderRow{
            "AnotherProtocol", {0, 1, 0, 1, 0, 6, 1}, Header{1, 1, 6, 1}, HeaderFault::Protocol}),
    [](const testing::TestParamInfo<HeaderRow>& info) { return std::string(info.param.name); });

struct SplitRow {
    const char* name;
    Bytes bytes;
    std::vector<std::size_t> lengths; // of the frames taken
    // Bytes used up from the front, which tells the caller where the rest begins. Two requests of
    // 8 and 11 bytes give 19.
    std::size_t taken;
};

class RtuRequestSplit : public testing::TestWithParam<SplitRow> {};

TEST_P(RtuRequestSplit, TakesWholeRequestsWithTheirOwnCheck) {
    const SplitRow& row = GetParam();
    const RtuRequests requests = SplitRtuRequests(row.bytes);
    std::vector<std::size_t> lengths;
    for (const auto frame : requests.frames) {
        lengths.push_back(frame.size());
    }
    EXPECT_EQ(lengths, row.lengths);
    EXPECT_EQ(requests.taken, row.taken);
}

// Takes its first argument by value, so the shared constants below stay unchanged.
Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kPoll = PollRequest(2, 3, 0, 1).frame;             // 8 bytes and a 0x00
const Bytes kAddressChange = AddressChangeRequest(5).frame;    // 11 bytes
const Bytes kWrite = ParameterWriteRequest(2, 1, 10000).frame; // 8 bytes
// Flipping one bit of the last byte spoils only the check: length and contents still look like a
// whole write request.
const Bytes kBadCheck = [] {
    Bytes frame = ParameterWriteRequest(2, 1, 10000).frame;
    frame.back() ^= 0x01;
    return frame;
}();

// Splitting stops at the first bytes that do not form a whole request with a matching check, and
// these are not counted as taken. So a good write followed by a bad one gives {8} and 8, five
// bytes of a write give nothing, and the poll's trailing zero stays behind.
INSTANTIATE_TEST_SUITE_P(
    Rows, RtuRequestSplit,
    testing::Values(SplitRow{"PollAndItsTrailingZero", kPoll, {8}, 8},
                    SplitRow{"AddressChange", kAddressChange, {11}, 11},
                    SplitRow{"TwoInOneWrite", Joined(kWrite, kAddressChange), {8, 11}, 19},
                    SplitRow{"BadCheck", kBadCheck, {}, 0},
                    SplitRow{"GoodThenBad", Joined(kWrite, kBadCheck), {8}, 8},
                    SplitRow{"HalfARequest", Bytes(kWrite.begin(), kWrite.begin() + 5), {}, 0},
                    SplitRow{"LoneZero", {0x00}, {}, 0}, SplitRow{"Nothing", {}, {}, 0}),
    [](const testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::mbap
