#include "sensor_requests.h"

#include "function_codes.h"
#include "register_table.h"
#include "requests.h"

#include <cstdio>

namespace qv::cli {
namespace {

using namespace qv::function_code;

// The request's MODBUS frame with the reply the core expects of it. Every request made here is
// one whose reply the core knows.
SensorRequest Make(const Request& request, std::string what) {
    const auto shown = request.shown();
    SensorRequest r;
    r.bytes.assign(shown.begin(), shown.end());
    r.reply = ExpectedReplyTo(r.bytes).value();
    r.what = std::move(what);
    return r;
}

std::string RegisterNumber(unsigned reg) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", reg);
    return text;
}

} // namespace

SensorRequest Poll(std::uint8_t station, std::uint8_t start, std::uint8_t count) {
    SensorRequest r = Make(PollRequest(station, kReadHolding, start, count),
                           "poll of address " + std::to_string(station));
    // A poll wants its own station's answer, also at 250: set-address 250 must not take another
    // sensor's reply to what is byte for byte the address read for the confirmation.
    r.reply = ExpectedPollReply(r.bytes).value();
    return r;
}

SensorRequest AddressChange(std::uint8_t newAddress) {
    return Make(AddressChangeRequest(newAddress),
                "address change to " + std::to_string(newAddress));
}

SensorRequest AddressRead() {
    return Make(AddressReadRequest(), "address read");
}

SensorRequest ParameterWrite(const ParameterInput& p) {
    return Make(ParameterWriteRequest(p.address, p.index, p.value),
                "write of register " + RegisterNumber(kParameterBase + p.index) + " at address " +
                    std::to_string(p.address));
}

SensorRequest DeviceInfo(std::uint8_t address) {
    return Make(DeviceInfoRequest(address),
                "device information read from address " + std::to_string(address));
}

} // namespace qv::cli
