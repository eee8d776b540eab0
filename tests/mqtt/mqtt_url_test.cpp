#include "mqtt_url.h"

#include <gtest/gtest.h>

namespace qv::mqtt {
namespace {

struct GoodUrl {
    const char* name;
    const char* text;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* prefix;
};

class MqttUrlGood : public testing::TestWithParam<GoodUrl> {};

TEST_P(MqttUrlGood, Parses) {
    const GoodUrl& row = GetParam();
    const MqttUrlParse parsed = ParseMqttUrl(row.text);
    ASSERT_TRUE(parsed.ok()) << parsed.problem;
    EXPECT_EQ(parsed.url.tls, row.tls);
    EXPECT_EQ(parsed.url.user, row.user);
    EXPECT_EQ(parsed.url.host, row.host);
    EXPECT_EQ(parsed.url.port, row.port);
    EXPECT_EQ(parsed.url.prefix, row.prefix);
    EXPECT_TRUE(parsed.problem.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MqttUrlGood,
    testing::Values(GoodUrl{"PlainDefaultPort", "mqtt://broker.local/wind", false, "",
                            "broker.local", 1883, "wind"},
                    GoodUrl{"TlsDefaultPort", "mqtts://broker.local/wind", true, "", "broker.local",
                            8883, "wind"},
                    GoodUrl{"PortAndUser", "mqtt://edge@10.0.0.5:1884/site/mast1", false, "edge",
                            "10.0.0.5", 1884, "site/mast1"},
                    GoodUrl{"SchemeInCapitals", "MQTTS://host/a", true, "", "host", 8883, "a"},
                    GoodUrl{"Ipv6WithPort", "mqtt://[::1]:1999/w", false, "", "::1", 1999, "w"},
                    GoodUrl{"Ipv6WithoutPort", "mqtts://[fe80::2]/w", true, "", "fe80::2", 8883,
                            "w"},
                    GoodUrl{"EscapedUserAndPrefix", "mqtt://a%40b@h/wind%20farm", false, "a@b", "h",
                            1883, "wind farm"},
                    GoodUrl{"HighestPort", "mqtt://h:65535/p", false, "", "h", 65535, "p"},
                    // The resolver would read 010 as octal 8 and reach another broker.
                    GoodUrl{"ZeroPaddedIpv4ReadAsDecimal", "mqtt://192.168.001.010:1884/w", false,
                            "", "192.168.1.10", 1884, "w"},
                    GoodUrl{"Utf8Prefix", "mqtt://h/\xE9\xA3\x8E\xE9\x80\x9F", false, "", "h", 1883,
                            "\xE9\xA3\x8E\xE9\x80\x9F"}),
    [](const testing::TestParamInfo<GoodUrl>& info) { return info.param.name; });

struct BadUrl {
    const char* name;
    std::string text;
    MqttUrlStatus status;
    const char* mentions; // a piece of the message that tells the user what to do
};

class MqttUrlBad : public testing::TestWithParam<BadUrl> {};

TEST_P(MqttUrlBad, IsRefusedWithAReason) {
    const BadUrl& row = GetParam();
    const MqttUrlParse parsed = ParseMqttUrl(row.text);
    EXPECT_EQ(parsed.status, row.status);
    EXPECT_FALSE(parsed.ok());
    EXPECT_NE(parsed.problem.find(row.mentions), std::string::npos) << parsed.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MqttUrlBad,
    testing::Values(
        BadUrl{"Empty", "", MqttUrlStatus::Empty, "empty"},
        BadUrl{"NoScheme", "broker/wind", MqttUrlStatus::BadScheme, "mqtt://"},
        BadUrl{"HttpScheme", "http://broker/wind", MqttUrlStatus::BadScheme, "mqtts://"},
        BadUrl{"WebSocketScheme", "ws://broker/wind", MqttUrlStatus::BadScheme, "mqtt://"},
        BadUrl{"PasswordInUrl", "mqtt://user:secret@broker/wind", MqttUrlStatus::PasswordInUrl,
               "--mqtt-password-file"},
        BadUrl{"EmptyPasswordInUrl", "mqtts://user:@broker/wind", MqttUrlStatus::PasswordInUrl,
               "QV2716E_MQTT_PASSWORD"},
        BadUrl{"EmptyUser", "mqtt://@broker/wind", MqttUrlStatus::BadUser, "user"},
        BadUrl{"BrokenEscapeInUser", "mqtt://a%4@broker/wind", MqttUrlStatus::BadUser, "user"},
        BadUrl{"NoHost", "mqtt:///wind", MqttUrlStatus::BadHost, "host"},
        BadUrl{"HostWithSpace", "mqtt://bro ker/wind", MqttUrlStatus::BadHost, "spaces"},
        BadUrl{"HostWithBadCharacter", "mqtt://bro!ker/wind", MqttUrlStatus::BadHost, "host"},
        // The broker's host follows the rule of the line's: ASCII whatever the locale, and no
        // longer than DNS carries.
        BadUrl{"HostNotAscii", "mqtt://br\xC3\xB6ker/wind", MqttUrlStatus::BadHost, "host"},
        BadUrl{"HostLongerThanDnsCarries", "mqtt://" + std::string(254, 'a') + "/wind",
               MqttUrlStatus::BadHost, "host"},
        BadUrl{"UnclosedIpv6", "mqtt://[::1/wind", MqttUrlStatus::BadHost, "]"},
        // In brackets, a lone number is no IPv6 address; the resolver would take it for 0.0.0.1.
        BadUrl{"NumberInBrackets", "mqtts://[1]/wind", MqttUrlStatus::BadHost, "not an address"},
        BadUrl{"ShortIpv4", "mqtt://127.1/wind", MqttUrlStatus::BadHost, "four"},
        BadUrl{"HexadecimalIpv4", "mqtt://0x7f.0.0.1/wind", MqttUrlStatus::BadHost, "hexadecimal"},
        BadUrl{"PortZero", "mqtt://h:0/wind", MqttUrlStatus::BadPort, "1 to 65535"},
        BadUrl{"PortTooHigh", "mqtt://h:65536/wind", MqttUrlStatus::BadPort, "1 to 65535"},
        BadUrl{"PortNotANumber", "mqtt://h:abc/wind", MqttUrlStatus::BadPort, "1 to 65535"},
        BadUrl{"PortSigned", "mqtt://h:+1883/wind", MqttUrlStatus::BadPort, "1 to 65535"},
        BadUrl{"PortEmpty", "mqtt://h:/wind", MqttUrlStatus::BadPort, "no port"},
        BadUrl{"NoPrefix", "mqtt://h", MqttUrlStatus::MissingPrefix, "topic prefix"},
        BadUrl{"SlashOnly", "mqtt://h/", MqttUrlStatus::MissingPrefix, "topic prefix"},
        BadUrl{"WildcardPlus", "mqtt://h/wind/+", MqttUrlStatus::BadPrefix, "wildcard"},
        BadUrl{"WildcardHash", "mqtt://h/wind#", MqttUrlStatus::BadPrefix, "wildcard"},
        BadUrl{"EmptyLevel", "mqtt://h/wind//a", MqttUrlStatus::BadPrefix, "empty level"},
        BadUrl{"TrailingSlash", "mqtt://h/wind/", MqttUrlStatus::BadPrefix, "empty level"},
        BadUrl{"BrokerTopic", "mqtt://h/$SYS/x", MqttUrlStatus::BadPrefix, "'$'"},
        BadUrl{"Query", "mqtt://h/wind?x=1", MqttUrlStatus::BadPrefix, "query"},
        BadUrl{"ControlCharacter", "mqtt://h/wi\x01nd", MqttUrlStatus::BadHost, "control"},
        BadUrl{"EscapedControl", "mqtt://h/wi%00nd", MqttUrlStatus::BadPrefix, "control"},
        BadUrl{"BadUtf8", "mqtt://h/wind%FF", MqttUrlStatus::BadPrefix, "UTF-8"}),
    [](const testing::TestParamInfo<BadUrl>& info) { return info.param.name; });

TEST(MqttUrl, RefusalOfAPasswordDoesNotRepeatIt) {
    const MqttUrlParse parsed = ParseMqttUrl("mqtt://user:hunter2@broker/wind");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.status, MqttUrlStatus::PasswordInUrl);
    EXPECT_FALSE(parsed.problem.empty());
    EXPECT_EQ(parsed.problem.find("hunter2"), std::string::npos) << parsed.problem;
}

TEST(MqttUrl, TextNamesPortAndUserButNoPassword) {
    const MqttUrlParse parsed = ParseMqttUrl("mqtts://edge@[::1]/site/a");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.url.text(), "mqtts://edge@[::1]:8883/site/a");
}

} // namespace
} // namespace qv::mqtt
