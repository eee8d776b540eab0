/*
 * Builds the two retained configs that announce one sensor to Home Assistant, as topics and JSON
 * text. DiscoveryMessages puts what both entities share, the topics and the device block, into one
 * JSON object and copies it for each before adding that entity's own keys. The id from
 * DiscoveryObjectId serves both as unique_id and as a level of the config topic, so the same
 * prefix and address give the same topics again.
 */
#include "ha_discovery.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace qv::mqtt {
namespace {

using nlohmann::json;

std::string Sanitized(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can
        // be.
        out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return out;
}

// The device information as a model name: the sensor may pad it with NULs or spaces, and its
// bytes come from a single-byte character set, so control bytes go and the rest is made valid
// UTF-8 when the JSON is written.
std::string ModelText(std::string_view info) {
    std::string out;
    for (const char c : info) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        }
    }
    // Trimmed only now, so that spaces in front of dropped NULs go too; text of spaces alone gives
    // an empty model, which DiscoveryMessages replaces by "QV2716E".
    const std::size_t first = out.find_first_not_of(' ');
    const std::size_t last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

std::string Dump(const json& config) {
    // With the default handler, dump() would throw on a byte that is not valid UTF-8.
    return config.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string DiscoveryObjectId(std::string_view topicPrefix, int address, std::string_view entity) {
    // Prefix "home/wind", address 1 and "fault" give "qv2716e_home_wind_1_fault"; the entity goes
    // in unchanged.
    return "qv2716e_" + Sanitized(topicPrefix) + "_" + std::to_string(address) + "_" +
           std::string(entity);
}

std::vector<RetainedMessage> DiscoveryMessages(const DiscoveredSensor& sensor) {
    const std::string prefix(sensor.topicPrefix);
    const std::string stateTopic = prefix + "/" + std::to_string(sensor.address) + "/state";
    const std::string model = ModelText(sensor.deviceInfo);
    json device = {
        {"identifiers",
         json::array({"qv2716e_" + Sanitized(prefix) + "_" + std::to_string(sensor.address)})},
        {"name", "QV2716E wind sensor " + std::to_string(sensor.address)},
        {"model", model.empty() ? std::string("QV2716E") : model},
    };
    // The two payloads must stay equal to the publisher's kOnline and kOffline.
    const json common = {
        {"state_topic", stateTopic},
        {"availability_topic", prefix + "/status"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", device},
        {"origin", {{"name", "qv2716e-cli"}}},
    };

    const std::string windId = DiscoveryObjectId(prefix, sensor.address, "wind_speed");
    json wind = common;
    wind["name"] = "Wind speed";
    wind["unique_id"] = windId;
    wind["value_template"] = kWindSpeedTemplate;
    wind["unit_of_measurement"] = "m/s";
    wind["device_class"] = "wind_speed";
    wind["state_class"] = "measurement";
    wind["suggested_display_precision"] = sensor.displayPrecision;

    const std::string faultId = DiscoveryObjectId(prefix, sensor.address, "fault");
    json fault = common;
    fault["name"] = "Fault";
    fault["unique_id"] = faultId;
    fault["value_template"] = kFaultTemplate;
    fault["payload_on"] = "ON";
    fault["payload_off"] = "OFF";
    fault["device_class"] = "problem";
    fault["json_attributes_topic"] = stateTopic;
    fault["json_attributes_template"] = kFaultAttributesTemplate;

    const std::string discovery(sensor.discoveryPrefix);
    return {
        {discovery + "/sensor/" + windId + "/config", Dump(wind)},
        {discovery + "/binary_sensor/" + faultId + "/config", Dump(fault)},
    };
}

} // namespace qv::mqtt
