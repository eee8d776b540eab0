#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace qv::test {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A subscriber playing the monitoring system: libmosquitto in its own thread, every message
// kept in arrival order. With a session id it keeps a persistent session (QoS 1), so that the
// broker holds messages for it while it is away; it reconnects by itself.
class MqttListener {
public:
    struct Options {
        int port = 0;
        std::string filter = "#";
        std::string sessionId; // empty: a clean session
        std::string user;
        std::string password;
        std::string caFile; // set: TLS
    };

    explicit MqttListener(Options options);
    ~MqttListener();
    MqttListener(const MqttListener&) = delete;
    MqttListener& operator=(const MqttListener&) = delete;

    // Connected and subscribed (the broker confirmed); false at the bound.
    bool waitSubscribed(std::chrono::milliseconds bound = std::chrono::seconds(10));

    using Predicate = std::function<bool(const std::vector<ReceivedMessage>&)>;
    bool waitFor(const Predicate& done, std::chrono::milliseconds bound);
    // Waits for a message on the topic with that payload.
    bool waitForMessage(const std::string& topic, const std::string& payload,
                        std::chrono::milliseconds bound);

    std::vector<ReceivedMessage> messages() const;
    std::vector<std::string> payloads(const std::string& topic) const;

private:
    static void handleConnect(mosquitto* client, void* self, int code);
    static void handleSubscribe(mosquitto* client, void* self, int mid, int count,
                                const int* granted);
    static void handleMessage(mosquitto* client, void* self, const mosquitto_message* message);

    Options options_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<ReceivedMessage> messages_;
};

} // namespace qv::test
