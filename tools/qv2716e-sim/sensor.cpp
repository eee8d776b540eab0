#include "sensor.h"

#include "function_codes.h"
#include "register_table.h"
#include "rtu_frame.h"
#include "sensor_facts.h"

#include <algorithm>

namespace qv::sim {
namespace {

using namespace qv::function_code;

constexpr std::uint16_t kFirstParameter = kParameterBase;
constexpr std::uint16_t kLastParameter = kParameterBase + kLastParameterIndex;
constexpr std::uint16_t kMaxReadCount = 125;

// What a new sensor holds: scaling coefficient 1.0000, offset 500, baud rate 9600, maximum
// range 3000.
constexpr std::array<std::uint16_t, Sensor::kRegisterCount> FactoryRegisters() {
    static_assert(kRegisters.size() == Sensor::kRegisterCount);
    std::array<std::uint16_t, Sensor::kRegisterCount> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = kRegisters[i].factoryValue;
    }
    return values;
}

// The random walk of the wind speed register, in the register's own unit (the tool shows it as
// m/s): a start between 20 and 80, a step of at most 3 per reading, never above 300. A lively
// value, so that a demonstration shows the window's wind box changing.
constexpr int kWindStartLow = 20;
constexpr int kWindStartHigh = 80;
constexpr int kWindStep = 3;
constexpr int kWindMax = 300;

void PutWord(std::vector<std::uint8_t>& frame, std::uint16_t value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

Sensor::Sensor(const Settings& settings)
    : address_(settings.address), fixedWind_(settings.fixedWind), registers_(FactoryRegisters()),
      windRandom_(settings.seed) {
    info_.fill(' ');
    std::copy_n(settings.info.begin(), std::min(settings.info.size(), kInfoLength), info_.begin());
    wind_ = std::uniform_int_distribution<int>(kWindStartLow, kWindStartHigh)(windRandom_);
}

bool Sensor::accepts(std::span<const std::uint8_t> request) const {
    const std::uint8_t station = request[0];
    if (station == address_) {
        return true;
    }
    if (station == kAddressChangeStation) {
        return request[1] == kWriteMultiple && Word(request, 2) == kAddressRegister;
    }
    if (station == kAddressReadStation) {
        return request[1] == kReadHolding && Word(request, 2) == 0 && Word(request, 4) == 1;
    }
    return false;
}

std::vector<std::uint8_t> Sensor::answer(std::span<const std::uint8_t> request) {
    const std::uint8_t function = request[1];
    if (request[0] == kAddressReadStation) {
        return readAddress();
    }
    switch (function) {
    case kReadHolding:
    case kReadInput:
        return readRegisters(request);
    case kWriteSingle:
        return writeParameter(request);
    case kWriteMultiple:
        return changeAddress(request);
    case kDeviceInfo:
        return deviceInfo(request);
    default:
        return ExceptionReply(address_, function, exception_code::kIllegalFunction);
    }
}

std::vector<std::uint8_t> Sensor::readRegisters(std::span<const std::uint8_t> request) {
    const std::uint16_t start = Word(request, 2);
    const std::uint16_t count = Word(request, 4);
    if (count == 0 || count > kMaxReadCount || start >= kRegisterCount ||
        count > kRegisterCount - start) {
        return ExceptionReply(address_, request[1], exception_code::kIllegalDataAddress);
    }
    if (start == 0) {
        registers_[0] = windSpeed();
    }
    std::vector<std::uint8_t> reply{address_, request[1], static_cast<std::uint8_t>(2 * count)};
    for (std::size_t i = start; i < start + count; ++i) {
        PutWord(reply, registers_[i]);
    }
    AppendCrc(reply);
    return reply;
}

// The one register of the read at address 250 is the address itself; the reply comes from the
// sensor's own address, which is what the tool shows.
std::vector<std::uint8_t> Sensor::readAddress() const {
    std::vector<std::uint8_t> reply{address_, kReadHolding, 2, 0, address_};
    AppendCrc(reply);
    return reply;
}

// Registers 0x0A01 to 0x0A05 are the calibration values that registers 1 to 5 show; the
// answer is the echo of the request, as for any MODBUS single write.
std::vector<std::uint8_t> Sensor::writeParameter(std::span<const std::uint8_t> request) {
    const std::uint16_t reg = Word(request, 2);
    if (reg < kFirstParameter || reg > kLastParameter) {
        return ExceptionReply(address_, kWriteSingle, exception_code::kIllegalDataAddress);
    }
    const std::uint16_t value = Word(request, 4);
    const std::size_t index = reg - kFirstParameter;
    if (index == 0) {
        parameter0_ = value;
    } else {
        registers_[index] = value;
    }
    return {request.begin(), request.end()};
}

// The reply carries the new address in byte 3, where the service tool reads it, and comes from
// the new address.
std::vector<std::uint8_t> Sensor::changeAddress(std::span<const std::uint8_t> request) {
    if (Word(request, 2) != kAddressRegister) {
        return ExceptionReply(address_, kWriteMultiple, exception_code::kIllegalDataAddress);
    }
    const std::uint16_t value = Word(request, 7);
    if (Word(request, 4) != 1 || !IsBusAddress(value)) {
        return ExceptionReply(address_, kWriteMultiple, exception_code::kIllegalDataValue);
    }
    address_ = static_cast<std::uint8_t>(value);
    std::vector<std::uint8_t> reply{address_, kWriteMultiple, 0x10, address_, 0x00, 0x01};
    AppendCrc(reply);
    return reply;
}

std::vector<std::uint8_t> Sensor::deviceInfo(std::span<const std::uint8_t> request) const {
    if (Word(request, 2) != 0 || Word(request, 4) != 5) {
        return ExceptionReply(address_, kDeviceInfo, exception_code::kIllegalDataAddress);
    }
    std::vector<std::uint8_t> reply(kDeviceInfoOffset + kDeviceInfoLength);
    reply[0] = address_;
    reply[1] = kDeviceInfo;
    reply[2] = static_cast<std::uint8_t>(kDeviceInfoLength);
    std::copy(info_.begin(), info_.end(), reply.begin() + kDeviceInfoOffset);
    AppendCrc(reply);
    return reply;
}

std::uint16_t Sensor::windSpeed() {
    if (fixedWind_) {
        return *fixedWind_;
    }
    const int step = std::uniform_int_distribution<int>(-kWindStep, kWindStep)(windRandom_);
    wind_ = std::clamp(wind_ + step, 0, kWindMax);
    return static_cast<std::uint16_t>(wind_);
}

} // namespace qv::sim
