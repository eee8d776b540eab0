#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::mqtt {

// A message the broker keeps (retain flag) and that is sent again on every new connection, since a
// broker restarted without persistence has forgotten it.
struct RetainedMessage {
    std::string topic;
    std::string payload;
};

// What Home Assistant's MQTT discovery needs to know about one sensor on the bus.
struct DiscoveredSensor {
    std::string_view discoveryPrefix; // "homeassistant" unless told otherwise
    std::string_view topicPrefix;     // the URL's prefix
    int address = 0;                  // the sensor's bus address
    std::string_view deviceInfo;      // the eleven characters the sensor reports, as its model
    int displayPrecision = 0;         // decimals of the wind speed (watch --wind-scale)
};

// The templates that pick the values out of a reading (the JSON object of `watch --json`).
// A reading's "registers" holds {"register", "raw", "name", "value", "text"} per register; the
// wind speed is the "value" (the number as the window shows it: 65535 shows as 0) of the one
// named "wind speed", whatever the start of the read. A failed reading, or one without register
// 0, has none and gives "None", which Home Assistant shows as unknown.
inline constexpr std::string_view kWindSpeedTemplate =
    "{% set r = value_json.registers | default([]) | selectattr('name', 'eq', 'wind speed') | "
    "list %}"
    "{{ r[0].value if value_json.ok and r | length > 0 else None }}";
inline constexpr std::string_view kFaultTemplate = "{{ 'OFF' if value_json.ok else 'ON' }}";
inline constexpr std::string_view kFaultAttributesTemplate =
    "{{ {'fault': value_json.fault | default(None), 'error': value_json.error | default(None)} "
    "| tojson }}";

// The identifier Home Assistant keeps for one entity of one sensor: letters, digits and '_' only.
std::string DiscoveryObjectId(std::string_view topicPrefix, int address, std::string_view entity);

// Two retained configs: the wind speed sensor (m/s, wind_speed, measurement, shown with the
// readings' decimals) and the fault
// binary_sensor (problem; the fault kind and error text as attributes), both tied to the
// availability topic and to one device per sensor whose model is the device information.
std::vector<RetainedMessage> DiscoveryMessages(const DiscoveredSensor& sensor);

} // namespace qv::mqtt
