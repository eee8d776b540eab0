#include "bus_options.h"

#include "option_values.h"
#include "scan_policy.h"
#include "sensor.h"
#include "sensor_facts.h"
#include "sim_options.h"

#include <algorithm>
#include <array>

namespace qv::sim {
namespace {

constexpr std::uint64_t kMaxWind = 65535;

// A gateway's response timeout is one figure for its bus, set for the longest exchange there:
// from the moment the request is handed to the bus, an eight-byte request, the turnaround a
// master allows a sensor (kTurnaround, 20 ms, which here also covers the simulator's own
// wake-ups), the longest reply (all eight registers read: 2 x 8 + 5 = 21 bytes) and the 3.5
// characters of silence that end it. At 9600 baud a character is 1042 us: 8 x 1042 us + 20 ms
// + 21 x 1042 us + 3646 us = 53.9 ms, so 54 ms; at 19200 37 ms, at 4800 88 ms, at 2400 156 ms.
// A scan of 1 to 247 through the gateway with one sensor at 9600 baud so takes about
// 246 x 54 ms = 13.3 s, where the usual gateway's default of a second would take four minutes;
// a reply paced at the slowest rate still comes within it.
constexpr std::size_t kLongestRequest = 8;
constexpr std::size_t kLongestReply = kReadReplyOverhead + 2 * Sensor::kRegisterCount;
constexpr std::chrono::milliseconds LongestExchange(int baud) {
    return scan::ReplyWaitFromWrite(baud, kLongestRequest, kLongestReply);
}
static_assert(LongestExchange(9600) == std::chrono::milliseconds(54));
static_assert(LongestExchange(19200) == std::chrono::milliseconds(37));
static_assert(LongestExchange(4800) == std::chrono::milliseconds(88));
static_assert(LongestExchange(2400) == std::chrono::milliseconds(156));

// Splits at every separator; empty pieces are kept, so that "2,,3" can be refused.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

std::uint8_t ParseAddress(std::string_view name, std::string_view text) {
    return static_cast<std::uint8_t>(ParseUnsigned(name, text, kFirstBusAddress, kLastBusAddress));
}

constexpr const char* kKeys = "keys: baud, latency, wind, info, drop, exception, corrupt-crc, "
                              "truncate, garbage, duplicate";

// The fault keys and the member of a sensor's settings each one sets.
struct FaultKey {
    std::string_view key;
    std::optional<double> SensorSpec::*rate;
};
constexpr std::array<FaultKey, 6> kFaultKeys{{
    {"drop", &SensorSpec::drop},
    {"exception", &SensorSpec::exception},
    {"corrupt-crc", &SensorSpec::corruptCrc},
    {"truncate", &SensorSpec::truncate},
    {"garbage", &SensorSpec::garbage},
    {"duplicate", &SensorSpec::duplicate},
}};

void ApplySetting(SensorSpec& spec, std::string_view name, std::string_view setting) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == setting.size()) {
        throw OptionError(std::string(name) + ": '" + std::string(setting) +
                          "' is not KEY=VALUE (" + kKeys + ")");
    }
    const std::string_view key = setting.substr(0, equals);
    const std::string_view value = setting.substr(equals + 1);
    const std::string what = std::string(name) + " " + std::string(key);
    if (key == "baud") {
        spec.baud = ParseBaud(what, value);
    } else if (key == "latency") {
        spec.latency = std::chrono::milliseconds(ParseUnsigned(what, value, 0, kMaxLatencyMs));
    } else if (key == "wind") {
        spec.wind = value == "walk"
                        ? std::optional<std::uint16_t>{}
                        : static_cast<std::uint16_t>(ParseUnsigned(what, value, 0, kMaxWind));
    } else if (key == "info") {
        spec.info = std::string(value);
    } else {
        const auto fault = std::find_if(kFaultKeys.begin(), kFaultKeys.end(),
                                        [key](const FaultKey& f) { return f.key == key; });
        if (fault == kFaultKeys.end()) {
            throw OptionError(std::string(name) + ": unknown setting '" + std::string(key) + "' (" +
                              kKeys + ")");
        }
        spec.*(fault->rate) = ParseProbability(what, value);
    }
}

SensorConfig Apply(SensorConfig config, const SensorSpec& spec) {
    config.baud = spec.baud.value_or(config.baud);
    config.latency = spec.latency.value_or(config.latency);
    config.wind = spec.wind.value_or(config.wind);
    config.info = spec.info.value_or(config.info);
    FaultRates& f = config.faults;
    f.drop = spec.drop.value_or(f.drop);
    f.exception = spec.exception.value_or(f.exception);
    f.corruptCrc = spec.corruptCrc.value_or(f.corruptCrc);
    f.truncate = spec.truncate.value_or(f.truncate);
    f.garbage = spec.garbage.value_or(f.garbage);
    f.duplicate = spec.duplicate.value_or(f.duplicate);
    return config;
}

} // namespace

std::vector<std::uint8_t> ParseAddressList(std::string_view name, std::string_view text) {
    std::vector<std::uint8_t> addresses;
    for (const std::string_view piece : Split(text, ',')) {
        addresses.push_back(ParseAddress(name, piece));
    }
    return addresses;
}

SensorSpec ParseSensorSpec(std::string_view name, std::string_view text) {
    SensorSpec spec;
    const std::size_t colon = text.find(':');
    spec.address = ParseAddress(name, text.substr(0, colon));
    if (colon == std::string_view::npos) {
        return spec;
    }
    for (const std::string_view setting : Split(text.substr(colon + 1), ',')) {
        ApplySetting(spec, name, setting);
    }
    return spec;
}

std::vector<SensorConfig> SensorsOnTheLine(const SimOptions& options) {
    SensorConfig common;
    common.baud = options.baud;
    common.latency = options.latency;
    common.wind = options.wind;
    common.info = options.info;
    common.faults = options.faults;

    std::vector<SensorConfig> sensors;
    std::vector<bool> set; // by an earlier --sensor
    for (const std::uint8_t address : options.addresses) {
        SensorConfig config = common;
        config.address = address;
        sensors.push_back(config);
        set.push_back(false);
    }
    for (const SensorSpec& spec : options.sensors) {
        std::size_t i = 0;
        while (i < sensors.size() && (set[i] || sensors[i].address != spec.address)) {
            ++i;
        }
        if (i == sensors.size()) {
            SensorConfig config = common;
            config.address = spec.address;
            sensors.push_back(config);
            set.push_back(false);
        }
        sensors[i] = Apply(sensors[i], spec);
        set[i] = true;
    }
    if (sensors.empty()) {
        sensors.push_back(common);
    }
    return sensors;
}

std::chrono::milliseconds GatewayResponseTimeout(const SimOptions& options) {
    if (options.responseTimeout) {
        return *options.responseTimeout;
    }
    std::chrono::milliseconds slowest{0};
    for (const SensorConfig& sensor : SensorsOnTheLine(options)) {
        slowest = std::max(slowest, sensor.latency);
    }
    return LongestExchange(options.baud) + slowest + options.delay;
}

} // namespace qv::sim
