// watch --mqtt: the command line against the simulated bus and a real mosquitto broker started
// by each test on a free port.

#include "child_process.h"
#include "cli_process.h"
#include "mqtt_listener.h"
#include "test_broker.h"
#include "test_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kBound = 20s;
constexpr auto kReconnectBound = 40s;

std::string Url(const TestBroker& broker, const std::string& user = {}) {
    return "mqtt://" + (user.empty() ? "" : user + "@") +
           "127.0.0.1:" + std::to_string(broker.port()) + "/wind";
}

MqttListener::Options Listening(int port, const std::string& filter = "#") {
    MqttListener::Options options;
    options.port = port;
    options.filter = filter;
    return options;
}

// The payloads of a topic in the order they first came (QoS 1 may bring one twice).
std::vector<std::string> FirstArrivals(const MqttListener& listener, const std::string& topic) {
    std::vector<std::string> out;
    for (const std::string& p : listener.payloads(topic)) {
        if (std::find(out.begin(), out.end(), p) == out.end()) {
            out.push_back(p);
        }
    }
    return out;
}

MqttListener::Predicate Distinct(const std::string& topic, std::size_t count) {
    return [topic, count](const std::vector<ReceivedMessage>& all) {
        std::vector<std::string> seen;
        for (const ReceivedMessage& m : all) {
            if (m.topic == topic && std::find(seen.begin(), seen.end(), m.payload) == seen.end()) {
                seen.push_back(m.payload);
            }
        }
        return seen.size() >= count;
    };
}

// The wind speed as Home Assistant's template picks it (the template is checked to say so below):
// the "value" of the register named "wind speed" of an ok reading.
std::optional<double> WindSpeedAsTheTemplateSeesIt(const Json& reading) {
    if (!reading.at("ok").get<bool>()) {
        return std::nullopt;
    }
    for (const Json& r : reading.at("registers")) {
        if (r.at("name") == "wind speed") {
            return r.at("value").get<double>();
        }
    }
    return std::nullopt;
}

// The parts of the template that name fields of the reading.
const std::vector<std::string> kTemplatePath{"value_json.registers", "value_json.ok",
                                             "selectattr('name', 'eq', 'wind speed')",
                                             "r[0].value"};

class WatchMqtt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }
    TestBroker broker_;
};

// Through a MODBUS TCP gateway the readings are those of a serial port, and an address where
// nobody answers is the gateway's 0x0B, published as a reading that failed.
TEST_F(WatchMqtt, ThroughAGatewayPublishesTheReadingsOfItsBus) {
    MqttListener listener(Listening(broker_.port()));
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim(
        {"--listen", "modbus-tcp://127.0.0.1:0", "--address", "2,7", "--sensor", "7:wind=55"});
    CliProcess cli({"--port", sim.devicePath(), "watch", "--address", "3,7", "--interval", "50",
                    "--mqtt", Url(broker_)});
    ASSERT_TRUE(listener.waitFor(Distinct("wind/7/state", 2), kBound));
    ASSERT_TRUE(listener.waitFor(Distinct("wind/3/state", 2), kBound));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    for (const std::string& payload : listener.payloads("wind/7/state")) {
        EXPECT_EQ(WindSpeedAsTheTemplateSeesIt(Json::parse(payload)), 55.0) << payload;
    }
    for (const std::string& payload : listener.payloads("wind/3/state")) {
        const Json j = Json::parse(payload);
        EXPECT_EQ(j.at("ok"), false) << payload;
        EXPECT_EQ(j.at("fault"), "exception") << payload;
    }
}

TEST_F(WatchMqtt, PublishesEveryReadingStatusAndDiscovery) {
    MqttListener listener(Listening(broker_.port()));
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim({"--address", "2,7", "--wind", "42", "--sensor", "7:wind=55,info=QV2716E-V21"});
    // Every sensor that answers must be seen to answer, on a loaded machine too: the silent one
    // costs its second of timeout a round.
    CliProcess cli({"--port", sim.devicePath(), "--timeout", "1000", "watch", "--address", "2,3,7",
                    "--interval", "50", "--mqtt", Url(broker_), "--ha-discovery"});
    ASSERT_TRUE(listener.waitFor(Distinct("wind/7/state", 3), kBound));
    ASSERT_TRUE(listener.waitFor(Distinct("wind/3/state", 2), kBound));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;

    for (const std::string& payload : listener.payloads("wind/7/state")) {
        const Json j = Json::parse(payload);
        EXPECT_EQ(j.at("command"), "watch");
        EXPECT_EQ(j.at("address"), 7);
        EXPECT_EQ(j.at("ok"), true);
        EXPECT_EQ(WindSpeedAsTheTemplateSeesIt(j), 55.0) << payload;
    }
    for (const std::string& payload : listener.payloads("wind/3/state")) {
        const Json j = Json::parse(payload);
        EXPECT_EQ(j.at("ok"), false);
        EXPECT_EQ(j.at("fault"), "timeout");
        EXPECT_EQ(WindSpeedAsTheTemplateSeesIt(j), std::nullopt);
    }
    // The summary counts what the broker confirmed.
    EXPECT_NE(r.err.find("mqtt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" delivered, 0 dropped, 0 unsent, 0 connections lost"), std::string::npos)
        << r.err;

    // Retained: a monitoring system that comes later finds the status and the configs.
    MqttListener late(Listening(broker_.port()));
    ASSERT_TRUE(late.waitFor(
        [](const auto& all) {
            return std::count_if(all.begin(), all.end(), [](const ReceivedMessage& m) {
                       return m.topic.starts_with("homeassistant/");
                   }) >= 6;
        },
        kBound));
    bool offline = false;
    std::vector<std::string> models;
    for (const ReceivedMessage& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        if (m.topic == "wind/status") {
            offline = m.payload == "offline";
        }
        if (m.topic.starts_with("homeassistant/sensor/")) {
            const Json config = Json::parse(m.payload);
            models.push_back(config.at("device").value("model", ""));
            EXPECT_EQ(config.at("state_topic").get<std::string>().ends_with("/state"), true);
            const std::string wind = config.at("value_template");
            for (const std::string& part : kTemplatePath) {
                EXPECT_NE(wind.find(part), std::string::npos) << part << " in " << wind;
            }
        }
    }
    EXPECT_TRUE(offline) << "the status after a clean end";
    // One per sensor, address 3 included, its model unknown: it gave no device information.
    ASSERT_EQ(models.size(), 3U);
    EXPECT_NE(std::find(models.begin(), models.end(), "QV2716E-V21"), models.end());
}

// The same watch with its sensor on a far bus: readings cross a serial server (RFC 2217) on
// their way in and the broker on their way out.
TEST_F(WatchMqtt, PublishesTheReadingsOfASensorBehindASerialServer) {
    MqttListener listener(Listening(broker_.port()));
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim({"--listen", "rfc2217://127.0.0.1:0", "--wind", "42"});
    CliProcess cli(
        {"--port", sim.devicePath(), "watch", "--interval", "50", "--mqtt", Url(broker_)});
    ASSERT_TRUE(listener.waitFor(Distinct("wind/2/state", 2), kBound));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& payload : listener.payloads("wind/2/state")) {
        const Json j = Json::parse(payload);
        EXPECT_EQ(j.at("port"), sim.devicePath());
        EXPECT_EQ(WindSpeedAsTheTemplateSeesIt(j), 42.0) << payload;
    }
}

TEST_F(WatchMqtt, KilledTheWillSaysOffline) {
    MqttListener listener(Listening(broker_.port(), "wind/status"));
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim;
    CliProcess cli(
        {"--port", sim.devicePath(), "watch", "--interval", "50", "--mqtt", Url(broker_)});
    ASSERT_TRUE(listener.waitForMessage("wind/status", "online", kBound));
    ASSERT_TRUE(cli.waitForLines(1, kBound));
    cli.signal(SIGKILL);
    ASSERT_TRUE(listener.waitForMessage("wind/status", "offline", kBound));
}

// Two sensors: each summary counts that sensor's readings at the broker, and the totals come once.
TEST_F(WatchMqtt, CountsEachSensorsReadingsAndGivesTheTotalsOnce) {
    MqttListener listener(Listening(broker_.port(), "wind/+/state"));
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim({"--address", "2,3"});
    CliProcess cli({"--port", sim.devicePath(), "--json", "watch", "--address", "2,3", "--interval",
                    "50", "--mqtt", Url(broker_)});
    ASSERT_TRUE(listener.waitFor(Distinct("wind/3/state", 3), kBound));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;

    std::map<int, long> readings;
    std::map<int, Json> summaries;
    std::optional<Json> totals;
    for (const std::string& line : Lines(r.out)) {
        const Json j = Json::parse(line);
        if (!j.contains("summary")) {
            ++readings[j.at("address").get<int>()];
        } else if (j.at("address").is_null()) {
            ASSERT_FALSE(totals) << "the totals come once";
            totals = j.at("summary").at("mqtt");
        } else {
            summaries[j.at("address").get<int>()] = j.at("summary").at("mqtt");
        }
    }
    ASSERT_EQ(summaries.size(), 2U) << r.out;
    ASSERT_TRUE(totals) << r.out;
    long delivered = 0;
    for (const int address : {2, 3}) {
        // Every reading of the sensor reached the broker before the end, and only its own count.
        EXPECT_EQ(summaries[address].at("delivered"), readings[address]) << address;
        EXPECT_EQ(summaries[address].at("unsent"), 0);
        delivered += readings[address];
    }
    EXPECT_EQ(totals->at("delivered"), delivered);
    EXPECT_EQ(totals->at("connections_lost"), 0);
    EXPECT_NE(r.err.find("summary for address 2: "), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("; mqtt: " + std::to_string(readings[2]) + " delivered, 0 dropped, 0 unsent"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mqtt: " + std::to_string(delivered) +
                         " delivered, 0 dropped, 0 unsent, 0 "
                         "connections lost"),
              std::string::npos)
        << r.err;
}

class WatchMqttRestart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }
    TestBroker broker_{TestBroker::Persistent()};
};

TEST_F(WatchMqttRestart, ReadingsTakenWhileTheBrokerWasAwayArriveAfterwardsInOrder) {
    MqttListener::Options monitor = Listening(broker_.port(), "wind/2/state");
    monitor.sessionId = "qv-cli-test-monitor";
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim;
    CliProcess cli({"--port", sim.devicePath(), "--json", "watch", "--interval", "50", "--mqtt",
                    Url(broker_)});
    ASSERT_TRUE(listener.waitFor(Distinct("wind/2/state", 2), kBound));
    ASSERT_TRUE(broker_.stop());
    // The serial side goes on while the broker is away: readings keep coming on stdout.
    const std::size_t before = Lines(cli.out()).size();
    ASSERT_TRUE(cli.waitForLines(before + 10, kBound));
    ASSERT_TRUE(broker_.start()) << broker_.log();
    const std::size_t taken = Lines(cli.out()).size() + 2;
    ASSERT_TRUE(cli.waitForLines(taken, kBound));
    ASSERT_TRUE(listener.waitFor(Distinct("wind/2/state", taken), kReconnectBound));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.exited) << r.err;

    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2U);
    // The last two lines: the sensor's summary, then the broker's totals.
    const Json totals = Json::parse(lines.back());
    lines.pop_back();
    const Json summary = Json::parse(lines.back());
    lines.pop_back();
    EXPECT_EQ(summary.at("summary").at("mqtt").at("dropped"), 0);
    EXPECT_EQ(totals.at("summary").at("mqtt").at("dropped"), 0);
    EXPECT_EQ(totals.at("summary").at("mqtt").at("connections_lost"), 1);
    // Every reading taken, the ones while the broker was away included, in order: what the
    // broker got is what standard output shows, reading for reading.
    const std::vector<std::string> arrived = FirstArrivals(listener, "wind/2/state");
    ASSERT_GE(arrived.size(), taken);
    for (std::size_t i = 0; i < taken; ++i) {
        EXPECT_EQ(Json::parse(arrived[i]), Json::parse(lines.at(i))) << i;
    }
}

class WatchMqttLogin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }
    static TestBroker::Options WithLogin() {
        TestBroker::Options options;
        options.login = std::pair<std::string, std::string>{"edge", "open sesame"};
        return options;
    }
    TestBroker broker_{WithLogin()};
    TempDir dir_;
};

// The broker is checked first: with a port that does not exist the exit is still the MQTT one.
TEST_F(WatchMqttLogin, AWrongPasswordEndsWithStatus5BeforeThePortIsTouched) {
    dir_.write("password", "guess\n");
    const CliResult r =
        RunCli({"--port", "/nonexistent/ttyUSB9", "watch", "--mqtt", Url(broker_, "edge"),
                "--mqtt-password-file", dir_.file("password"), "--mqtt-insecure"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("guess"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ttyUSB9"), std::string::npos) << "the port was not opened: " << r.err;
}

TEST_F(WatchMqttLogin, TheRightPasswordFromTheEnvironmentPublishes) {
    // The child inherits it; no other test of this process runs meanwhile.
    ASSERT_EQ(setenv("QV2716E_MQTT_PASSWORD", "open sesame", 1), 0);
    MqttListener::Options monitor = Listening(broker_.port(), "wind/status");
    monitor.user = "edge";
    monitor.password = "open sesame";
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    SimProcess sim;
    CliProcess cli(
        {"--port", sim.devicePath(), "watch", "--mqtt", Url(broker_, "edge"), "--mqtt-insecure"});
    unsetenv("QV2716E_MQTT_PASSWORD");
    EXPECT_TRUE(listener.waitForMessage("wind/status", "online", kBound));
    cli.signal(SIGINT);
    EXPECT_TRUE(cli.finish().exited);
}

struct RefusedMqtt {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

class WatchMqttRefused : public ::testing::TestWithParam<RefusedMqtt> {};

TEST_P(WatchMqttRefused, BeforeThePortIsOpened) {
    const RefusedMqtt& c = GetParam();
    std::vector<std::string> args{"--port", "/nonexistent/ttyUSB9", "watch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 5) {
        EXPECT_EQ(r.err.find("ttyUSB9"), std::string::npos) << "the port was not opened: " << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WatchMqttRefused,
    ::testing::Values(
        RefusedMqtt{"QueueWithoutMqtt", {"--mqtt-queue", "5"}, 2, "--mqtt-queue needs --mqtt"},
        RefusedMqtt{"DiscoveryWithoutMqtt", {"--ha-discovery"}, 2, "--ha-discovery needs --mqtt"},
        RefusedMqtt{"QueueZero",
                    {"--mqtt", "mqtt://127.0.0.1/x", "--mqtt-queue", "0"},
                    2,
                    "--mqtt-queue must be"},
        RefusedMqtt{
            "PasswordInTheUrl", {"--mqtt", "mqtt://edge:secret@127.0.0.1/wind"}, 5, "password"},
        RefusedMqtt{"BadUrl", {"--mqtt", "http://127.0.0.1/wind"}, 5, "mqtt"},
        // A broker that is down is not a mistake of the settings: a service tries again on 6.
        RefusedMqtt{"NothingListens", {"--mqtt", "mqtt://127.0.0.1:1/wind"}, 6, "127.0.0.1"},
        RefusedMqtt{"CaFileWithoutTls",
                    {"--mqtt", "mqtt://127.0.0.1/wind", "--mqtt-cafile", "/etc/hostname"},
                    5,
                    "--mqtt-cafile"},
        RefusedMqtt{"CertWithoutKey",
                    {"--mqtt", "mqtts://127.0.0.1/wind", "--mqtt-cert", "/etc/hostname"},
                    5,
                    "--mqtt-key"},
        RefusedMqtt{"PasswordFileMissing",
                    {"--mqtt", "mqtts://edge@127.0.0.1/wind", "--mqtt-password-file",
                     "/nonexistent/password"},
                    5,
                    "/nonexistent/password"},
        RefusedMqtt{"DiscoveryValueNotJoined",
                    {"--mqtt", "mqtt://127.0.0.1:1/wind", "--ha-discovery", "ha"},
                    2,
                    "watch takes no operands"}),
    [](const auto& info) { return info.param.name; });

// A password "file" that is a FIFO with no writer would hold the command before it said anything.
TEST(WatchMqttPassword, AFifoIsRefusedWithoutWaitingForAWriter) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("password").c_str(), 0600), 0);
    const CliResult r =
        RunCli({"--port", "/nonexistent/ttyUSB9", "watch", "--mqtt", "mqtts://edge@127.0.0.1/wind",
                "--mqtt-password-file", dir.file("password")});
    ASSERT_TRUE(r.exited) << "it must not wait for a writer";
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(dir.file("password") + " is a FIFO, not a regular file"),
              std::string::npos)
        << r.err;
}

TEST(MqttOptions, BelongToWatchOnly) {
    const CliResult r = RunCli({"--port", "/nonexistent/ttyUSB9", "read", "--mqtt", "mqtt://x/y"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
} // namespace qv::test
