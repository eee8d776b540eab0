/*
 * Checks the Home Assistant discovery configs that DiscoveryMessages builds from a topic prefix, a
 * base topic, a device address and the text the device gives about itself. The result is compared
 * field by field after parsing the JSON, so key order and spacing in the payload do not matter. No
 * broker takes part: the function goes from values to topics and payloads. The parameterized rows
 * cover how raw device text is turned into a model name that JSON can carry.
 */
#include "ha_discovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::mqtt {
namespace {

using nlohmann::json;

TEST(HaDiscovery, WindSpeedSensorAndFaultBinarySensor) {
    // The slash in the base topic becomes an underscore in ids, so site/mast at address 7 gives
    // qv2716e_site_mast_7, while the state and status topics keep it as site/mast/7/state.
    const auto messages = DiscoveryMessages({"homeassistant", "site/mast", 7, "QV2716E-V12"});
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].topic, "homeassistant/sensor/qv2716e_site_mast_7_wind_speed/config");
    EXPECT_EQ(messages[1].topic, "homeassistant/binary_sensor/qv2716e_site_mast_7_fault/config");

    const json wind = json::parse(messages[0].payload);
    EXPECT_EQ(wind["unique_id"], "qv2716e_site_mast_7_wind_speed");
    EXPECT_EQ(wind["state_topic"], "site/mast/7/state");
    EXPECT_EQ(wind["availability_topic"], "site/mast/status");
    EXPECT_EQ(wind["payload_available"], "online");
    EXPECT_EQ(wind["payload_not_available"], "offline");
    EXPECT_EQ(wind["unit_of_measurement"], "m/s");
    EXPECT_EQ(wind["device_class"], "wind_speed");
    EXPECT_EQ(wind["state_class"], "measurement");
    // Home Assistant renders these; a change of a field name in the readings must show here.
    EXPECT_EQ(wind["value_template"],
              "{% set r = value_json.registers | default([]) | selectattr('name', 'eq', 'wind "
              "speed') | list %}{{ r[0].value if value_json.ok and r | length > 0 else None }}");
    EXPECT_EQ(wind["suggested_display_precision"], 0) << "whole m/s, as the sensor reports";
    EXPECT_EQ(wind["device"]["model"], "QV2716E-V12");
    EXPECT_EQ(wind["device"]["identifiers"], json::array({"qv2716e_site_mast_7"}));
    EXPECT_EQ(wind["device"]["name"], "QV2716E wind sensor 7");

    const json fault = json::parse(messages[1].payload);
    EXPECT_EQ(fault["unique_id"], "qv2716e_site_mast_7_fault");
    EXPECT_EQ(fault["device_class"], "problem");
    EXPECT_EQ(fault["state_topic"], "site/mast/7/state");
    EXPECT_EQ(fault["json_attributes_topic"], "site/mast/7/state");
    EXPECT_EQ(fault["value_template"], "{{ 'OFF' if value_json.ok else 'ON' }}");
    EXPECT_EQ(fault["json_attributes_template"],
              "{{ {'fault': value_json.fault | default(None), 'error': value_json.error | "
              "default(None)} | tojson }}");
    EXPECT_EQ(fault["availability_topic"], "site/mast/status");
    EXPECT_EQ(fault["device"], wind["device"]) << "both entities belong to one device";
}

// A site whose sensors report tenths of m/s (watch --wind-scale 0.1) shows one decimal.
TEST(HaDiscovery, TheWindSpeedsPrecisionFollowsTheReadings) {
    // The fifth value is the number of decimals; the test above leaves it out and gets 0.
    const auto messages = DiscoveryMessages({"homeassistant", "w", 2, "A", 1});
    EXPECT_EQ(json::parse(messages[0].payload)["suggested_display_precision"], 1);
    EXPECT_FALSE(json::parse(messages[1].payload).contains("suggested_display_precision"));
}

// The base topic and model are the same for both, so the address alone must keep the topics and
// device identifiers apart.
TEST(HaDiscovery, SensorsOnOneBusAreDistinctDevices) {
    const auto two = DiscoveryMessages({"homeassistant", "w", 2, "A"});
    const auto three = DiscoveryMessages({"homeassistant", "w", 3, "A"});
    EXPECT_NE(two[0].topic, three[0].topic);
    EXPECT_NE(json::parse(two[0].payload)["device"]["identifiers"],
              json::parse(three[0].payload)["device"]["identifiers"]);
}

// The device text is a std::string because one row holds NUL bytes, at which a plain C string
// would end.
struct ModelRow {
    const char* name;
    std::string info;
    const char* model;
};

class HaDiscoveryModel : public testing::TestWithParam<ModelRow> {};

TEST_P(HaDiscoveryModel, DeviceInformationBecomesAModelText) {
    const ModelRow& row = GetParam();
    const auto messages = DiscoveryMessages({"ha", "w", 2, row.info});
    EXPECT_EQ(json::parse(messages[0].payload)["device"]["model"], row.model);
}

// The explicit length 7 keeps the three NULs after the four letters of QV27. The control byte
// literal is split because a hex escape would otherwise take in the digits 27. In the last row
// each of the two bytes is invalid UTF-8 and becomes one U+FFFD, written as EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Rows, HaDiscoveryModel,
    testing::Values(ModelRow{"Plain", "QV2716E-V12", "QV2716E-V12"},
                    ModelRow{"PaddedWithNuls", std::string("QV27\0\0\0", 7), "QV27"},
                    ModelRow{"PaddedWithSpaces", "  QV27   ", "QV27"},
                    ModelRow{"ControlBytes",
                             "QV\x01\x02"
                             "27",
                             "QV27"},
                    ModelRow{"Empty", "", "QV2716E"},
                    ModelRow{"HighBytes", "QV\xB7\xE7", "QV\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<ModelRow>& info) { return info.param.name; });

// The dash, the slash and the space each turn into one underscore.
TEST(HaDiscovery, ObjectIdsHoldOnlyLettersDigitsAndUnderscores) {
    EXPECT_EQ(DiscoveryObjectId("a-b/c d", 12, "fault"), "qv2716e_a_b_c_d_12_fault");
}

} // namespace
} // namespace qv::mqtt
