#include "sensor_requests.h"

#include "function_codes.h"
#include "requests.h"

#include <algorithm>
#include <cstdio>

namespace qv::cli {
namespace {

using namespace qv::function_code;

constexpr std::size_t kAddressChangeReply = 8;
constexpr std::size_t kDeviceInfoReply = 16;

std::vector<std::uint8_t> Shown(const Request& request) {
    const auto shown = request.shown();
    return {shown.begin(), shown.end()};
}

// A read reply is address, function, byte count, the registers and the CRC.
ExpectedReply ReadReply(std::optional<std::uint8_t> station, std::uint8_t count) {
    const std::size_t dataBytes = 2U * count;
    return ExpectedReply{
        dataBytes + 5, station, kReadHolding,
        [dataBytes](std::span<const std::uint8_t> r) -> std::optional<std::string> {
            if (r[2] != dataBytes) {
                return "byte count " + std::to_string(r[2]) + ", expected " +
                       std::to_string(dataBytes);
            }
            return std::nullopt;
        }};
}

std::string RegisterName(unsigned reg) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", reg);
    return text;
}

} // namespace

SensorRequest Poll(std::uint8_t station, std::uint8_t start, std::uint8_t count) {
    return {Shown(PollRequest(station, kReadHolding, start, count)), ReadReply(station, count),
            "poll of address " + std::to_string(station)};
}

SensorRequest AddressChange(std::uint8_t newAddress) {
    // Sent to address 0, the reply may come from any station; byte 3 is what counts.
    ExpectedReply reply{
        kAddressChangeReply, std::nullopt, kWriteMultiple,
        [newAddress](std::span<const std::uint8_t> r) -> std::optional<std::string> {
            if (r[3] != newAddress) {
                return "the reply names address " + std::to_string(r[3]) + ", expected " +
                       std::to_string(newAddress);
            }
            return std::nullopt;
        }};
    return {Shown(AddressChangeRequest(newAddress)), std::move(reply),
            "address change to " + std::to_string(newAddress)};
}

SensorRequest AddressRead() {
    return {Shown(AddressReadRequest()), ReadReply(std::nullopt, 1), "address read"};
}

SensorRequest ParameterWrite(const ParameterInput& p) {
    std::vector<std::uint8_t> bytes = Shown(ParameterWriteRequest(p.address, p.index, p.value));
    ExpectedReply reply{bytes.size(), p.address, kWriteSingle,
                        [bytes](std::span<const std::uint8_t> r) -> std::optional<std::string> {
                            if (!std::equal(r.begin(), r.end(), bytes.begin(), bytes.end())) {
                                return std::string("the echo differs from the request");
                            }
                            return std::nullopt;
                        }};
    return {std::move(bytes), std::move(reply),
            "write of register " + RegisterName(0x0A00U + p.index) + " at address " +
                std::to_string(p.address)};
}

SensorRequest DeviceInfo(std::uint8_t address) {
    return {Shown(DeviceInfoRequest(address)),
            ExpectedReply{kDeviceInfoReply, address, kDeviceInfo, {}},
            "device information read from address " + std::to_string(address)};
}

} // namespace qv::cli
