#include "crc16.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qv {
namespace {

struct CrcRow {
    std::vector<std::uint8_t> payload; // the check covers all of it: j = size - 1
    std::uint8_t hiByte;               // sent first: the register's low-order byte
    std::uint8_t loByte;               // sent second: the register's high-order byte
};

std::ostream& operator<<(std::ostream& os, const CrcRow& row) {
    return os << test::HexName(row.payload);
}

class Crc16Vectors : public ::testing::TestWithParam<CrcRow> {};

TEST_P(Crc16Vectors, GivesTheKnownCheckBytes) {
    const CrcRow& row = GetParam();
    EXPECT_EQ(Crc16(row.payload, row.payload.size() - 1), (Crc16Bytes{row.hiByte, row.loByte}));
    EXPECT_EQ(Crc16Register(row.payload), (row.loByte << 8) | row.hiByte);
}

TEST_P(Crc16Vectors, BytesAfterTheLastIndexHaveNoInfluence) {
    const CrcRow& row = GetParam();
    const std::size_t j = row.payload.size() - 1;
    // The check slots and the poll's trailing byte, filled with anything before the call.
    for (const std::vector<std::uint8_t>& tail :
         {std::vector<std::uint8_t>{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0xA5, 0x5A, 0x01}}) {
        std::vector<std::uint8_t> frame = row.payload;
        frame.insert(frame.end(), tail.begin(), tail.end());
        EXPECT_EQ(Crc16(frame, j), (Crc16Bytes{row.hiByte, row.loByte}));
    }
}

TEST_P(Crc16Vectors, FrameWithItsCheckAppendedLeavesAZeroRegister) {
    // The MODBUS residue: a receiver running the check over payload and check bytes gets 0, which
    // holds only if the two bytes go on the wire low-order first.
    const CrcRow& row = GetParam();
    std::vector<std::uint8_t> frame = row.payload;
    frame.push_back(row.hiByte);
    frame.push_back(row.loByte);
    EXPECT_EQ(Crc16Register(frame), 0);
}

INSTANTIATE_TEST_SUITE_P(
    KnownFrames, Crc16Vectors,
    ::testing::Values(
        // The poll with the start-up values, and with eight registers.
        CrcRow{{0x02, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x39},
        CrcRow{{0x02, 0x03, 0x00, 0x00, 0x00, 0x08}, 0x44, 0x3F},
        // The address read, the device-information read, the address change to 5 (j = 8).
        CrcRow{{0xFA, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x91, 0x81},
        CrcRow{{0x02, 0x26, 0x00, 0x00, 0x00, 0x05}, 0xC8, 0x3D},
        CrcRow{{0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x05}, 0x7A, 0x02},
        // The catalogue's check input "123456789": register 0x4B37.
        CrcRow{{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}, 0x37, 0x4B},
        // A parameter write of 2000 to register 0x0A01 at address 1.
        CrcRow{{0x01, 0x06, 0x0A, 0x01, 0x07, 0xD0}, 0xD8, 0x7E}),
    [](const ::testing::TestParamInfo<CrcRow>& info) { return test::HexName(info.param.payload); });

TEST(Crc16, CoversOnlyTheBytesUpToTheLastIndex) {
    // The same nine bytes checked over six of them give the six-byte payload's check.
    const std::vector<std::uint8_t> frame{0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39, 0x00};
    EXPECT_EQ(Crc16(frame, 5), (Crc16Bytes{0x84, 0x39}));
    EXPECT_NE(Crc16(frame, 6), (Crc16Bytes{0x84, 0x39}));
}

TEST(Crc16, ThrowsWhenTheLastIndexLiesOutsideTheFrame) {
    const std::vector<std::uint8_t> six{0x02, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_NO_THROW(Crc16(six, 5));
    EXPECT_THROW(Crc16(six, 6), std::out_of_range);
    EXPECT_THROW(Crc16(six, std::numeric_limits<std::size_t>::max()), std::out_of_range);
    EXPECT_THROW(Crc16(std::span<const std::uint8_t>{}, 0), std::out_of_range);
}

TEST(Crc16, RegisterOfNoBytesIsTheInitialValue) {
    EXPECT_EQ(Crc16Register({}), 0xFFFF);
}

} // namespace
} // namespace qv
