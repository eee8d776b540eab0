// The sensor's facts, each pinned once here; the front ends' tests show that they take them from
// the core.

#include "sensor_facts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

TEST(SensorFacts, Rates) {
    // The whole array is compared, so the order counts as well as the values.
    EXPECT_EQ(kSensorRates, (std::array<int, 4>{2400, 4800, 9600, 19200}));
    EXPECT_EQ(kFactoryRate, 9600);
    // The argument goes only between the last two rates; the earlier ones are joined by a comma
    // and a space in both calls.
    EXPECT_EQ(SensorRatesText(" or "), "2400, 4800, 9600 or 19200");
    EXPECT_EQ(SensorRatesText(", "), "2400, 4800, 9600, 19200");
    for (const long long rate : {2400LL, 4800LL, 9600LL, 19200LL}) {
        EXPECT_TRUE(IsSensorRate(rate)) << rate;
    }
    // 1200 and 38400 are half the lowest and double the highest rate; 9601 and -9600 show that a
    // near value or the right magnitude is not enough.
    for (const long long rate : {0LL, 1200LL, 9601LL, 38400LL, 115200LL, -9600LL}) {
        EXPECT_FALSE(IsSensorRate(rate)) << rate;
    }
}

TEST(SensorFacts, BusAddresses) {
    // 1 and 247 are the ends of the accepted range; 0 and 248 below are the first values refused
    // on either side.
    for (const long long address : {1LL, 2LL, 247LL}) {
        EXPECT_TRUE(IsBusAddress(address)) << address;
    }
    // Broadcast, MODBUS's reserved addresses (250 is where any QV2716E answers its address read)
    // and what is no byte.
    for (const long long address : {0LL, 248LL, 250LL, 255LL, 256LL, -1LL}) {
        EXPECT_FALSE(IsBusAddress(address)) << address;
    }
}

TEST(SensorFacts, ParametersAndDeviceInformation) {
    EXPECT_EQ(kLastParameterIndex, 5); // the writable registers 0 to 5 of the table
    // A reply that begins 05 26 0B has its text after those three bytes, and 0x0B is its 11
    // characters; with two CRC bytes that makes 3 + 11 + 2 = 16.
    EXPECT_EQ(kDeviceInfoOffset, 3U);
    EXPECT_EQ(kDeviceInfoLength, 11U);
}

struct ExceptionRow {
    std::uint8_t code;
    std::string english;
    std::string chinese;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace.
// Without the cast the code would print as a character.
void PrintTo(const ExceptionRow& row, std::ostream* out) {
    *out << static_cast<int>(row.code);
}

class ExceptionNames : public ::testing::TestWithParam<ExceptionRow> {};

// Undefined codes take the same path: the lookup still yields a fact, with the fallback names.
TEST_P(ExceptionNames, Row) {
    const ExceptionFact& fact = FindException(GetParam().code);
    EXPECT_EQ(fact.english, GetParam().english);
    EXPECT_EQ(fact.chinese, GetParam().chinese);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionNames,
    ::testing::Values(ExceptionRow{0x01, "illegal function", "非法功能"},
                      ExceptionRow{0x02, "illegal data address", "非法数据地址"},
                      ExceptionRow{0x03, "illegal data value", "非法数据值"},
                      ExceptionRow{0x04, "slave device failure", "从站设备故障"},
                      ExceptionRow{0x05, "acknowledge", "确认"},
                      ExceptionRow{0x06, "slave device busy", "从站设备忙"},
                      ExceptionRow{0x07, "negative acknowledge", "否定确认"},
                      ExceptionRow{0x08, "memory parity error", "存储奇偶性差错"},
                      ExceptionRow{0x0A, "gateway path unavailable", "网关路径不可用"},
                      ExceptionRow{0x0B, "gateway target device failed to respond",
                                   "网关目标设备响应失败"},
                      // Codes the protocol does not define.
                      ExceptionRow{0x00, "unknown exception", "未知异常"},
                      ExceptionRow{0x09, "unknown exception", "未知异常"},
                      ExceptionRow{0x0C, "unknown exception", "未知异常"},
                      ExceptionRow{0xFF, "unknown exception", "未知异常"}),
    [](const ::testing::TestParamInfo<ExceptionRow>& info) {
        // The code comes out in decimal, so 0x0A gives Code10. GoogleTest needs each suffix to be
        // unique.
        return "Code" + std::to_string(info.param.code);
    });

} // namespace
} // namespace qv
