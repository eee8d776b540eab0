/*
 * Collects what a broker on the loopback address sends, for tests to wait on and inspect. The
 * constructor starts libmosquitto's network thread, whose callbacks subscribe after a connection,
 * note the broker's confirmation and append messages. The test's thread reads the same state
 * through the wait methods and the copying getters. mutex_ guards subscribed_ and messages_, and
 * changed_ is notified after either changes.
 */
#include "mqtt_listener.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace qv::test {

MqttListener::MqttListener(Options options) : options_(std::move(options)) {
    mosquitto_lib_init();
    // libmosquitto makes up a client id when given null, but accepts that only for a clean
    // session, so both arguments follow from the same test.
    const bool clean = options_.sessionId.empty();
    client_ = mosquitto_new(clean ? nullptr : options_.sessionId.c_str(), clean, this);
    if (client_ == nullptr) {
        throw std::runtime_error("mosquitto_new failed");
    }
    mosquitto_connect_callback_set(client_, &MqttListener::handleConnect);
    mosquitto_subscribe_callback_set(client_, &MqttListener::handleSubscribe);
    mosquitto_message_callback_set(client_, &MqttListener::handleMessage);
    // Retries come at a steady one second, without growing delays.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (!options_.user.empty()) {
        mosquitto_username_pw_set(client_, options_.user.c_str(), options_.password.c_str());
    }
    if (!options_.caFile.empty()) {
        mosquitto_tls_set(client_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    // The connection itself is made by the thread started next; the callbacks are set before that,
    // so none of its events is missed.
    mosquitto_connect_async(client_, "127.0.0.1", options_.port, 30);
    mosquitto_loop_start(client_);
}

// The thread has to end before the client is destroyed, since it uses client_ and, through the
// callbacks, this object's members.
MqttListener::~MqttListener() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

// subscribed_ is not reset when a connection is lost, so after the first confirmation this returns
// true at once.
bool MqttListener::waitSubscribed(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return subscribed_; });
}

// The predicate runs with mutex_ held and must not call messages() or payloads() on this listener,
// which would lock it again. It is tried before the first wait, so earlier messages count.
bool MqttListener::waitFor(const Predicate& done, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(messages_); });
}

bool MqttListener::waitForMessage(const std::string& topic, const std::string& payload,
                                  std::chrono::milliseconds bound) {
    return waitFor(
        [&](const std::vector<ReceivedMessage>& all) {
            return std::any_of(all.begin(), all.end(), [&](const ReceivedMessage& m) {
                return m.topic == topic && m.payload == payload;
            });
        },
        bound);
}

std::vector<ReceivedMessage> MqttListener::messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> MqttListener::payloads(const std::string& topic) const {
    std::vector<std::string> out;
    for (const ReceivedMessage& m : messages()) {
        if (m.topic == topic) {
            out.push_back(m.payload);
        }
    }
    return out;
}

// Subscribing at each successful connection renews the filter after a reconnection, when a clean
// session has lost it.
void MqttListener::handleConnect(mosquitto* client, void* self, int code) {
    auto* listener = static_cast<MqttListener*>(self);
    if (code == 0) {
        mosquitto_subscribe(client, nullptr, listener->options_.filter.c_str(), 1);
    }
}

void MqttListener::handleSubscribe(mosquitto* /*client*/, void* self, int /*mid*/, int /*count*/,
                                   const int* /*granted*/) {
    auto* listener = static_cast<MqttListener*>(self);
    {
        const std::lock_guard lock(listener->mutex_);
        listener->subscribed_ = true;
    }
    listener->changed_.notify_all();
}

void MqttListener::handleMessage(mosquitto* /*client*/, void* self,
                                 const mosquitto_message* message) {
    auto* listener = static_cast<MqttListener*>(self);
    {
        const std::lock_guard lock(listener->mutex_);
        // The library frees the message after the callback, so it is copied here; the payload has
        // no closing NUL and is taken by its length.
        listener->messages_.push_back({message->topic,
                                       std::string(static_cast<const char*>(message->payload),
                                                   static_cast<std::size_t>(message->payloadlen)),
                                       message->retain});
    }
    listener->changed_.notify_all();
}

} // namespace qv::test
