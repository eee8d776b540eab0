#pragma once

#include "register_table.h"
#include "translatable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// What the sensor and its bus are, written once: the window, the command line and the simulator
// take these from here.

// The rates the sensor speaks, in the order its lists offer them, and the one it leaves the
// factory with.
inline constexpr std::array<int, 4> kSensorRates{2400, 4800, 9600, 19200};
inline constexpr int kFactoryRate = 9600;

constexpr bool IsSensorRate(long long rate) {
    for (const int known : kSensorRates) {
        if (known == rate) {
            return true;
        }
    }
    return false;
}

// The rates in words: "2400, 4800, 9600 or 19200" with " or " before the last one, or another
// separator (", ", " and ").
std::string SensorRatesText(std::string_view beforeLast);

// The bus addresses a sensor takes as its own and answers at: MODBUS's unicast addresses. A scan
// covers them; 0 (broadcast) and 248 to 255 are no sensor's.
inline constexpr std::uint8_t kFirstBusAddress = 1;
inline constexpr std::uint8_t kLastBusAddress = 247;

constexpr bool IsBusAddress(long long address) {
    return address >= kFirstBusAddress && address <= kLastBusAddress;
}

// The parameters a write reaches (0x0A00 + index, index 0 to kLastParameterIndex): the writable
// registers of the table, which are numbered from 0 without a gap.
inline constexpr int kLastParameterIndex = [] {
    int last = -1;
    for (const RegisterForm& form : kRegisters) {
        if (form.writable && form.number == last + 1) {
            last = form.number;
        }
    }
    return last;
}();

// The device information: its eleven characters stand from the reply's fourth byte on.
inline constexpr std::size_t kDeviceInfoOffset = 3;
inline constexpr std::size_t kDeviceInfoLength = 11;

// The exception codes of the MODBUS application protocol, each with its English name (the
// command line's) and its Chinese name (the window's, translated by the window as its other
// texts).
struct ExceptionFact {
    std::uint8_t code;
    std::string_view english;
    std::string_view chinese;
};

inline constexpr const char* kExceptionContext = "qv::ExceptionName";

inline constexpr std::array<ExceptionFact, 10> kExceptions{{
    {0x01, "illegal function", QV_TRANSLATE_NOOP("qv::ExceptionName", "非法功能")},
    {0x02, "illegal data address", QV_TRANSLATE_NOOP("qv::ExceptionName", "非法数据地址")},
    {0x03, "illegal data value", QV_TRANSLATE_NOOP("qv::ExceptionName", "非法数据值")},
    {0x04, "slave device failure", QV_TRANSLATE_NOOP("qv::ExceptionName", "从站设备故障")},
    {0x05, "acknowledge", QV_TRANSLATE_NOOP("qv::ExceptionName", "确认")},
    {0x06, "slave device busy", QV_TRANSLATE_NOOP("qv::ExceptionName", "从站设备忙")},
    {0x07, "negative acknowledge", QV_TRANSLATE_NOOP("qv::ExceptionName", "否定确认")},
    {0x08, "memory parity error", QV_TRANSLATE_NOOP("qv::ExceptionName", "存储奇偶性差错")},
    {0x0A, "gateway path unavailable", QV_TRANSLATE_NOOP("qv::ExceptionName", "网关路径不可用")},
    {0x0B, "gateway target device failed to respond",
     QV_TRANSLATE_NOOP("qv::ExceptionName", "网关目标设备响应失败")},
}};

// What a code the table does not hold is called.
inline constexpr ExceptionFact kUnknownException{
    0, "unknown exception", QV_TRANSLATE_NOOP("qv::ExceptionName", "未知异常")};

// The code's entry, or kUnknownException.
constexpr const ExceptionFact& FindException(std::uint8_t code) {
    for (const ExceptionFact& fact : kExceptions) {
        if (fact.code == code) {
            return fact;
        }
    }
    return kUnknownException;
}

// The codes the sensor itself answers with.
namespace exception_code {
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kDeviceFailure = 0x04;
// And those a MODBUS TCP gateway answers with for the device behind it.
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
} // namespace exception_code

// Whether an exception is a MODBUS TCP gateway's own answer for the device it reached none of:
// it says nothing of a device there, and its time is the gateway's wait for its bus, not the
// network's round trip.
constexpr bool IsGatewayException(std::uint8_t code) {
    return code == exception_code::kGatewayPathUnavailable ||
           code == exception_code::kGatewayTargetFailed;
}

} // namespace qv
