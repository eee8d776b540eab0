/*
 * Runs MqttPublisher against a real broker process and watches the outcome from the other side
 * with an MqttListener on the same broker. A test builds a URL, resolves it to settings, starts
 * the publisher and publishes numbered readings, then compares what arrived with what was sent and
 * with the publisher's own counters. The fixtures differ in the broker they start: plain,
 * persistent, with a login, or with TLS. Tests of a lost broker wait until the publisher has
 * noticed the loss before they wait for its return, as the old connection could otherwise pass for
 * the new one.
 */
#include "mqtt_publisher.h"

#include "child_process.h"
#include "mqtt_listener.h"
#include "notice_log.h"
#include "silent_listener.h"
#include "test_broker.h"
#include "test_certificates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>

namespace qv::mqtt {
namespace {

using std::chrono::seconds;
using test::MqttListener;
using test::TestBroker;

// An upper limit, not a delay: the listener's waits end as soon as their condition holds, so a
// generous value costs time only in a failing test.
constexpr seconds kBound{20};
// Long enough for a reconnection after the backoff has grown a step or two.
constexpr seconds kReconnectBound{40};

MqttOptions At(const std::string& url) {
    MqttOptions options;
    options.url = url;
    return options;
}

// The default filter # takes in the topics of all levels, readings, status and discovery configs
// alike.
MqttListener::Options Listening(int port, const std::string& filter = "#") {
    MqttListener::Options options;
    options.port = port;
    options.filter = filter;
    return options;
}

// Uses EXPECT because ASSERT needs a function returning void; a bad resolution is recorded as a
// failure and the settings are still returned. The connect timeout is set here, after resolving,
// and a test may replace it again.
MqttSettings Resolve(const MqttOptions& options, std::optional<std::string> password = {}) {
    const MqttSettingsResult result = ResolveMqttSettings(options, password);
    EXPECT_TRUE(result.ok()) << result.problem;
    MqttSettings settings = result.settings;
    settings.connectTimeout = seconds(5);
    return settings;
}

std::string Url(const TestBroker& broker, const std::string& scheme = "mqtt",
                const std::string& user = {}) {
    return scheme + "://" + (user.empty() ? "" : user + "@") +
           "127.0.0.1:" + std::to_string(broker.port()) + "/wind";
}

// The number makes each payload different, so that a second delivery of one reading can be told
// from a new reading.
std::string Reading(int n) {
    return nlohmann::json{{"ok", true}, {"n", n}}.dump();
}

// The payloads of one topic in the order they first arrived: QoS 1 may deliver a message twice
// when a connection breaks before its PUBACK.
std::vector<std::string> FirstArrivals(const MqttListener& listener, const std::string& topic) {
    // Arrivals of 1, 2, 2, 3 give 1, 2, 3. A reading that came for the first time out of order
    // stays out of order here, so the comparison with Readings still catches it.
    std::vector<std::string> out;
    for (const std::string& p : listener.payloads(topic)) {
        if (std::find(out.begin(), out.end(), p) == out.end()) {
            out.push_back(p);
        }
    }
    return out;
}

// Both ends are included: Readings(9, 13) gives five payloads.
std::vector<std::string> Readings(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) {
        out.push_back(Reading(n));
    }
    return out;
}

// Counts different payloads, since a repeated delivery would otherwise end the wait one reading
// too early. The topic and count are captured by value because the predicate outlives this call.
MqttListener::Predicate HasDistinct(const std::string& topic, std::size_t count) {
    return [topic, count](const std::vector<test::ReceivedMessage>& all) {
        std::vector<std::string> seen;
        for (const auto& m : all) {
            if (m.topic == topic && std::find(seen.begin(), seen.end(), m.payload) == seen.end()) {
                seen.push_back(m.payload);
            }
        }
        return seen.size() >= count;
    };
}

// Each test gets its own broker, so no retained message or session carries over from another test.
class MqttPublisherTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }

    TestBroker broker_;
};

TEST_F(MqttPublisherTest, PublishesReadingsUnderTheAddressAndStatusOnline) {
    MqttListener listener(Listening(broker_.port()));
    // Subscribed before the publisher starts, so that what it publishes is seen live.
    ASSERT_TRUE(listener.waitSubscribed());
    MqttPublisher publisher(Resolve(At(Url(broker_))));
    const MqttStartResult started = publisher.start();
    ASSERT_TRUE(started.ok()) << started.message;

    publisher.publishReading(2, Reading(1));
    publisher.publishReading(7, Reading(2));
    // Waits only for the later of the two readings; the check of wind/2/state relies on the
    // earlier one having come first.
    ASSERT_TRUE(listener.waitFor(HasDistinct("wind/7/state", 1), kBound));
    EXPECT_EQ(listener.payloads("wind/2/state"), std::vector<std::string>{Reading(1)});
    EXPECT_EQ(listener.payloads("wind/7/state"), std::vector<std::string>{Reading(2)});
    // The listener can have a message before the publisher has its PUBACK, so the counter is read
    // only after this wait.
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));
    // Two readings make 2: the online status was published as well but is not counted.
    EXPECT_EQ(publisher.stats().delivered, 2U);

    // A monitoring system that comes later still learns the status: it is retained.
    MqttListener late(Listening(broker_.port(), "wind/status"));
    ASSERT_TRUE(late.waitForMessage("wind/status", "online", kBound));
    // A broker sets the retain flag on a stored message sent to a new subscription, not on one
    // passed on live, so this needs a listener that came late.
    EXPECT_TRUE(late.messages().front().retained);

    publisher.stop();
    EXPECT_TRUE(late.waitForMessage("wind/status", "offline", kBound));
    // Another new listener shows that offline has replaced online as the stored status, and was
    // not just sent to those present.
    MqttListener after(Listening(broker_.port(), "wind/status"));
    ASSERT_TRUE(after.waitFor([](const auto& all) { return !all.empty(); }, kBound));
    EXPECT_EQ(after.messages().front().payload, "offline");
    EXPECT_TRUE(after.messages().front().retained);
    EXPECT_EQ(publisher.stats().pending, 0U);
}

TEST_F(MqttPublisherTest, LastWillSaysOfflineWhenThePublisherIsKilled) {
    MqttListener listener(Listening(broker_.port(), "wind/status"));
    ASSERT_TRUE(listener.waitSubscribed());
    // The publisher runs in a process of its own, because SIGKILL leaves it no chance to say
    // goodbye; the offline message can then come only from the broker.
    test::ChildProcess probe({QV_PUBLISHER_PROBE_PATH, std::to_string(broker_.port()), "wind"});
    ASSERT_TRUE(probe.waitForLine("ready", kBound));
    ASSERT_TRUE(listener.waitForMessage("wind/status", "online", kBound));

    probe.signal(SIGKILL);
    ASSERT_TRUE(listener.waitForMessage("wind/status", "offline", kBound));
    MqttListener after(Listening(broker_.port(), "wind/status"));
    ASSERT_TRUE(after.waitFor([](const auto& all) { return !all.empty(); }, kBound));
    EXPECT_EQ(after.messages().front().payload, "offline") << "the will is retained";
}

TEST_F(MqttPublisherTest, RefusesAConnectionWhereNothingListens) {
    const test::ReservedPort closed;
    const std::string url = "mqtt://" + closed.hostPort() + "/wind";
    MqttPublisher publisher(Resolve(At(url)));
    const MqttStartResult started = publisher.start();
    EXPECT_EQ(started.failure, MqttFailure::Unreachable);
    // Cuts the five characters of /wind, so the message has to name the scheme, host and port but
    // need not hold the base topic.
    EXPECT_NE(started.message.find(url.substr(0, url.size() - 5)), std::string::npos)
        << started.message;
}

// A port that takes the connection and never answers it: the start gives up at its bound, and
// the publisher, destroyed at once, closes the unanswered connection.
TEST(MqttPublisherSilentBroker, NoAnswerWithinTheBoundIsUnreachable) {
    const test::SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(silent.port()) + "/wind";
    MqttSettings settings = Resolve(At(url));
    // Replaces the 5 seconds set by Resolve; the same value has to appear in the message checked
    // below.
    settings.connectTimeout = std::chrono::milliseconds(500);
    MqttPublisher publisher(settings);
    const MqttStartResult started = publisher.start();
    EXPECT_EQ(started.failure, MqttFailure::Unreachable);
    EXPECT_NE(started.message.find("no answer from the MQTT broker " + url + " within 500 ms"),
              std::string::npos)
        << started.message;
}

TEST_F(MqttPublisherTest, DiscoveryConfigsAreRetainedAndComeBackAfterABrokerRestart) {
    MqttOptions options = At(Url(broker_));
    options.discoveryPrefix = "homeassistant";
    MqttPublisher publisher(Resolve(options));
    ASSERT_TRUE(publisher.start().ok());
    publisher.publishDiscovery(2, "QV2716E-V12");
    publisher.publishDiscovery(3, "QV2716E-V12");
    // The expected configs come from the same function the publisher's messages are compared with,
    // so this test is about delivery and retention; the contents are checked in the discovery
    // tests.
    const auto expected2 = DiscoveryMessages({"homeassistant", "wind", 2, "QV2716E-V12"});
    const auto expected3 = DiscoveryMessages({"homeassistant", "wind", 3, "QV2716E-V12"});

    const auto checkRetained = [&] {
        {
            // The configs may still be on their way: seen live first, then asked for afresh.
            MqttListener arrival(Listening(broker_.port(), "homeassistant/#"));
            ASSERT_TRUE(arrival.waitFor([](const auto& all) { return all.size() >= 4; }, kBound));
        }
        // By now the broker holds all four configs, two for each of the two sensors, so this
        // listener gets them from the store with the retain flag set. The one before may have seen
        // some live, without the flag.
        MqttListener listener(Listening(broker_.port(), "homeassistant/#"));
        ASSERT_TRUE(listener.waitFor([](const auto& all) { return all.size() >= 4; }, kBound));
        for (const auto& expected : {expected2, expected3}) {
            for (const RetainedMessage& config : expected) {
                const auto got = listener.payloads(config.topic);
                ASSERT_EQ(got.size(), 1U) << config.topic;
                // Compared as parsed JSON, so that the order of keys does not matter.
                EXPECT_EQ(nlohmann::json::parse(got[0]), nlohmann::json::parse(config.payload));
            }
        }
        for (const auto& m : listener.messages()) {
            EXPECT_TRUE(m.retained) << m.topic;
        }
    };
    checkRetained();

    // Without persistence the broker forgets retained messages; the publisher sends them again.
    ASSERT_TRUE(broker_.stop());
    // The loss must be noticed before the broker is back; otherwise the wait for a connection
    // could be met by the old one.
    ASSERT_TRUE(publisher.waitUntilConnected(false, kBound));
    ASSERT_TRUE(broker_.start()) << broker_.log();
    ASSERT_TRUE(publisher.waitUntilConnected(true, kReconnectBound));
    checkRetained();
    MqttListener status(Listening(broker_.port(), "wind/status"));
    EXPECT_TRUE(status.waitForMessage("wind/status", "online", kBound));
    EXPECT_EQ(publisher.stats().connectionsLost, 1U);
}

// The listeners here use a session id, and their session has to outlive the broker's restart.
// Without it, readings the publisher sends before the listener is back would have no subscriber to
// be held for.
class MqttPublisherRestartTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.start()) << broker_.log(); }
    TestBroker broker_{TestBroker::Persistent()};
};

TEST_F(MqttPublisherRestartTest, ReadingsFromWhileTheBrokerWasDownArriveInOrder) {
    MqttListener::Options monitor = Listening(broker_.port(), "wind/2/state");
    monitor.sessionId = "qv-test-monitor";
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    MqttPublisher publisher(Resolve(At(Url(broker_))));
    ASSERT_TRUE(publisher.start().ok());
    for (int n = 1; n <= 5; ++n) {
        publisher.publishReading(2, Reading(n));
    }
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));

    ASSERT_TRUE(broker_.stop());
    // Sent straight after the stop, before waiting for the publisher to notice, so some may go to
    // a connection that is already dead. These have to arrive as well as those queued later.
    for (int n = 6; n <= 30; ++n) {
        publisher.publishReading(2, Reading(n));
    }
    ASSERT_TRUE(publisher.waitUntilConnected(false, kBound));
    EXPECT_GT(publisher.stats().pending, 0U);
    ASSERT_TRUE(broker_.start()) << broker_.log();

    ASSERT_TRUE(listener.waitFor(HasDistinct("wind/2/state", 30), kReconnectBound))
        << listener.payloads("wind/2/state").size();
    // Compares the whole sequence, so a missing, extra or misplaced reading fails, while a
    // repeated delivery is allowed.
    EXPECT_EQ(FirstArrivals(listener, "wind/2/state"), Readings(1, 30));
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));
    EXPECT_EQ(publisher.stats().dropped, 0U);
}

// With room for 5, the twelve readings 2 to 13 push out the seven oldest, 2 to 8, and leave 9 to
// 13. Together with reading 1, delivered before the stop, six arrive.
TEST_F(MqttPublisherRestartTest, PastTheQueueBoundTheOldestReadingsAreDroppedAndCounted) {
    MqttListener::Options monitor = Listening(broker_.port(), "wind/2/state");
    monitor.sessionId = "qv-test-monitor";
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    MqttOptions options = At(Url(broker_));
    options.queueLimit = 5;
    MqttPublisher publisher(Resolve(options));
    ASSERT_TRUE(publisher.start().ok());
    publisher.publishReading(2, Reading(1));
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));

    ASSERT_TRUE(broker_.stop());
    // Unlike the test above, this waits for the loss first, so that all twelve readings meet the
    // queue bound and the counts are exact.
    ASSERT_TRUE(publisher.waitUntilConnected(false, kBound));
    for (int n = 2; n <= 13; ++n) {
        publisher.publishReading(2, Reading(n));
    }
    EXPECT_EQ(publisher.stats().dropped, 7U);
    EXPECT_EQ(publisher.stats().pending, 5U);
    ASSERT_TRUE(broker_.start()) << broker_.log();

    ASSERT_TRUE(publisher.waitUntilDelivered(kReconnectBound));
    ASSERT_TRUE(listener.waitFor(HasDistinct("wind/2/state", 6), kBound));
    std::vector<std::string> expected{Reading(1)};
    for (const std::string& r : Readings(9, 13)) {
        expected.push_back(r);
    }
    EXPECT_EQ(FirstArrivals(listener, "wind/2/state"), expected);
    // Reading 1 and the five kept ones; the dropped count stays at 7, so the reconnection itself
    // loses none.
    EXPECT_EQ(publisher.stats().delivered, 6U);
    EXPECT_EQ(publisher.stats().dropped, 7U);
}

class MqttPublisherLoginTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.start()) << broker_.log();
        // The line end is not part of the password: resolving strips it, so this file matches the
        // broker's login.
        dir_.write("right", "open sesame\n");
        dir_.write("wrong", "guess\n");
        ::chmod(dir_.file("right").c_str(), 0600);
        ::chmod(dir_.file("wrong").c_str(), 0600);
    }

    MqttSettings settings(const std::string& file) {
        MqttOptions options = At(Url(broker_, "mqtt", "edge"));
        options.passwordFile = dir_.file(file);
        // A password over plain mqtt is refused when the settings are resolved unless this is set,
        // and the test would not reach the broker's answer.
        options.insecure = true;
        return Resolve(options);
    }

    // Static, as it supplies the initializer of broker_ while the fixture is still being built.
    static TestBroker::Options WithLogin() {
        TestBroker::Options options;
        options.login = std::pair<std::string, std::string>{"edge", "open sesame"};
        return options;
    }
    TestBroker broker_{WithLogin()};
    test::TempDir dir_;
};

TEST_F(MqttPublisherLoginTest, WrongPasswordIsARefusedLogin) {
    MqttPublisher publisher(settings("wrong"));
    const MqttStartResult started = publisher.start();
    EXPECT_EQ(started.failure, MqttFailure::LoginRefused) << started.message;
    EXPECT_NE(started.message.find("refused"), std::string::npos) << started.message;
    // The password from the file must not turn up in the message.
    EXPECT_EQ(started.message.find("guess"), std::string::npos);
}

TEST_F(MqttPublisherLoginTest, RightPasswordPublishes) {
    MqttListener::Options monitor = Listening(broker_.port());
    // The listener logs in with the same account as the publisher.
    monitor.user = "edge";
    monitor.password = "open sesame";
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    MqttPublisher publisher(settings("right"));
    const MqttStartResult started = publisher.start();
    ASSERT_TRUE(started.ok()) << started.message;
    publisher.publishReading(4, Reading(1));
    EXPECT_TRUE(listener.waitForMessage("wind/4/state", Reading(1), kBound));
}

class MqttPublisherTlsTest : public testing::Test {
protected:
    // The certificates are made once and shared by the tests of this suite, which only read them.
    static void SetUpTestSuite() { certificates_ = new test::TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certificates_->made());
        TestBroker::Options options;
        // The options hold a pointer into certificates_, which outlives each test's broker: the
        // suite's teardown runs after the last fixture is gone.
        options.tls = &certificates_->files();
        broker_ = std::make_unique<TestBroker>(options);
        ASSERT_TRUE(broker_->start()) << broker_->log();
    }

    static inline test::TestCertificates* certificates_ = nullptr;
    std::unique_ptr<TestBroker> broker_;
};

TEST_F(MqttPublisherTlsTest, PublishesOverTlsWithTheTestAuthority) {
    MqttListener::Options monitor = Listening(broker_->port());
    monitor.caFile = certificates_->files().caCert;
    MqttListener listener(monitor);
    ASSERT_TRUE(listener.waitSubscribed());
    // The certificate has to be accepted for the numeric address and for the host name, each with
    // a new publisher.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string url = "mqtts://" + host + ":" + std::to_string(broker_->port()) + "/wind";
        MqttOptions options = At(url);
        options.caFile = certificates_->files().caCert;
        MqttPublisher publisher(Resolve(options));
        const MqttStartResult started = publisher.start();
        ASSERT_TRUE(started.ok()) << host << ": " << started.message;
        publisher.publishReading(2, Reading(host.size()));
        EXPECT_TRUE(listener.waitForMessage("wind/2/state", Reading(host.size()), kBound)) << host;
    }
}

TEST_F(MqttPublisherTlsTest, AnUntrustedServerIsATlsFailure) {
    MqttOptions options = At(Url(*broker_, "mqtts"));
    // This authority did not sign the broker's certificate, so the port answers but the handshake
    // must fail, and be reported as a TLS failure and not as an unreachable broker.
    options.caFile = certificates_->strangerCa();
    MqttPublisher publisher(Resolve(options));
    const MqttStartResult started = publisher.start();
    EXPECT_EQ(started.failure, MqttFailure::TlsFailed) << started.message;
    EXPECT_NE(started.message.find("certificate"), std::string::npos) << started.message;
}

// A broker that dies without closing its TLS connections (a crash, a power cut) is sought again
// like any other, the user told of the loss, the wait, and the return; the reading taken
// meanwhile arrives.
TEST_F(MqttPublisherTlsTest, FindsTheBrokerAgainAfterItCrashed) {
    const std::string url = Url(*broker_, "mqtts");
    MqttOptions options = At(url);
    options.caFile = certificates_->files().caCert;
    // Declared before the publisher and so destroyed after it, since the publisher holds its
    // handler.
    test::NoticeLog notices;
    MqttPublisher publisher(Resolve(options), notices.handler());
    ASSERT_TRUE(publisher.start().ok());
    publisher.publishReading(2, Reading(1));
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));

    ASSERT_TRUE(broker_->crash());
    ASSERT_TRUE(publisher.waitUntilConnected(false, kBound));
    // The loss has been noticed, so this reading has to wait in the publisher until the broker is
    // back.
    publisher.publishReading(2, Reading(2));
    ASSERT_TRUE(broker_->start()) << broker_->log();
    ASSERT_TRUE(publisher.waitUntilConnected(true, kReconnectBound));
    ASSERT_TRUE(publisher.waitUntilDelivered(kBound));
    EXPECT_EQ(publisher.stats().delivered, 2U);
    EXPECT_EQ(publisher.stats().connectionsLost, 1U);

    ASSERT_TRUE(notices.waitForLineWith("mqtt: connected again to " + url, kBound));
    const std::vector<std::string> lines = notices.lines();
    // At least the loss and the return; further notices may stand between them, so only the first
    // and last lines are checked.
    ASSERT_GE(lines.size(), 2U);
    // rfind with position 0 matches only at the start of the line, which makes this a prefix test.
    EXPECT_EQ(lines.front().rfind("mqtt: lost the connection to " + url, 0), 0U) << lines.front();
    EXPECT_NE(lines.front().find("; readings are kept until it is back; next attempt in 1 s"),
              std::string::npos)
        << lines.front();
    EXPECT_EQ(lines.back(), "mqtt: connected again to " + url);
}

TEST_F(MqttPublisherTlsTest, PlainMqttToATlsPortFails) {
    MqttPublisher publisher(Resolve(At(Url(*broker_))));
    // Only the failure is required, not its kind.
    EXPECT_FALSE(publisher.start().ok());
}

} // namespace
} // namespace qv::mqtt
