#pragma once

#include "ha_discovery.h"
#include "mqtt_settings.h"
#include "publish_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace qv::mqtt {

// Why the first connection failed. The command line ends with exit status 3 on any of them,
// before it touches the serial port.
enum class MqttFailure {
    None,
    Unreachable,  // no such host, nothing listening, no answer within the bound
    LoginRefused, // the broker refused the user name or password, or the client is not allowed
    Refused,      // the broker refused the connection for another reason
    TlsFailed,    // the TLS handshake failed: certificate not trusted, wrong host name, bad key
    Setup,        // the client could not be set up with these settings
};

struct MqttStartResult {
    MqttFailure failure = MqttFailure::None;
    std::string message; // for the user; never holds the password

    bool ok() const { return failure == MqttFailure::None; }
};

// What became of the readings of one sensor.
struct ReadingCounts {
    std::size_t delivered = 0; // readings the broker confirmed (PUBACK)
    std::size_t dropped = 0;   // readings dropped, oldest first, past the queue's bound
    std::size_t pending = 0;   // readings in the queue; after stop(): never delivered
};

struct MqttStats {
    std::size_t delivered = 0;       // readings the broker confirmed (PUBACK)
    std::size_t dropped = 0;         // readings dropped, oldest first, past the queue's bound
    std::size_t pending = 0;         // readings in the queue; after stop(): never delivered
    std::size_t connectionsLost = 0; // times the connection went and was sought again
    bool connected = false;
    // The same counts for each sensor a reading was published for.
    std::map<int, ReadingCounts> byAddress;
};

// Publishes readings to an MQTT broker through libmosquitto's own network thread, so that nothing
// the broker does holds up the serial side. Every reading goes into a bounded queue and leaves it
// only when the broker has confirmed it (QoS 1), so a reading survives a broker restart and
// arrives in order after the reconnection. PREFIX/status says "online" (retained) while the
// publisher runs; the broker's last will turns it to "offline" when the process dies or the
// connection is lost, and stop() sets it to "offline" itself.
//
// Three threads meet here: the caller's (publishReading() hands a reading
// to the library at once while connected), the library's network thread (its callbacks confirm
// readings and hand over the next ones), and a connection thread of the publisher's own, which
// makes each connection, waits for its end and, after a pause, makes the next.
class MqttPublisher {
public:
    // Called from the connection thread with a line for the user: the connection lost, found
    // again, an attempt that failed.
    using NoticeHandler = std::function<void(const std::string&)>;

    // The most messages handed to libmosquitto at a time, confirmation awaited.
    static constexpr std::size_t kFlightWindow = 20;

    explicit MqttPublisher(MqttSettings settings, NoticeHandler notice = {});
    ~MqttPublisher(); // stop()
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects, waiting at most settings.connectTimeout; on success the connection thread keeps
    // the connection (and finds it again when lost) until stop(). Call once.
    MqttStartResult start();

    // Queues one reading (a JSON object) for PREFIX/<address>/state. Never waits for the network.
    void publishReading(int address, std::string json);

    // Queues the retained Home Assistant configs of one sensor, whose wind speed has
    // `displayPrecision` decimals; they are sent again on every new connection. Does nothing
    // without a discovery prefix in the settings.
    void publishDiscovery(int address, std::string_view deviceInfo, int displayPrecision = 0);

    // Sends what the queue holds (waiting at most settings.flushTimeout), sets the status to
    // "offline" and disconnects. What could not be sent stays counted in stats().pending.
    void stop();

    // Waits until every queued reading has been confirmed; false at the bound.
    bool waitUntilDelivered(std::chrono::milliseconds bound);
    // Waits until the publisher is connected (or, with false, without a connection).
    bool waitUntilConnected(bool connected, std::chrono::milliseconds bound);

    MqttStats stats() const;
    const MqttSettings& settings() const { return settings_; }

private:
    enum class Outcome { Lost, Stopped };

    // The connection thread's steps.
    void run();
    MqttStartResult connect();
    MqttStartResult setUpClient(mosquitto* client) const;
    Outcome serve();
    void finish();
    void closeConnection();
    bool pauseUnlessStopped(std::chrono::seconds wait);
    MqttStartResult connectionFailure(int rc, int savedErrno,
                                      const std::string& libraryError) const;
    void notice(const std::string& text) const;
    void requestStop();
    bool stopRequested() const;

    // With mutex_ held, on the connected client_ only.
    void handOver();

    static void handleConnect(mosquitto* client, void* self, int code);
    static void handleDisconnect(mosquitto* client, void* self, int code);
    static void handlePublished(mosquitto* client, void* self, int mid);
    static void handleLog(mosquitto* client, void* self, int level, const char* text);

    const MqttSettings settings_;
    const NoticeHandler notice_;
    const std::string clientId_;

    // The queue, the counts, and the client in use; changed_ tells of delivered readings and of
    // the connection made or lost.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PublishQueue queue_;
    std::vector<RetainedMessage> retained_;
    std::optional<MqttStartResult> startResult_;
    bool started_ = false;
    bool stopped_ = false;
    MqttStats stats_; // stats_.connected: client_ has its CONNACK and the connection holds
    std::thread thread_;
    // The client of the current connection. A callback of any other (one being closed) changes
    // nothing.
    mosquitto* client_ = nullptr;
    std::size_t retainedSent_ = 0;
    int offlineMid_ = -1;
    bool offlineConfirmed_ = false;

    // What the connection thread waits for: the stop, and what the current connection's
    // callbacks said. Its own lock, taken last, never held while taking another: the log
    // callback, which also tells of a failed TLS handshake (the library's thread then ends
    // without a disconnect callback), comes with the library's log lock held, and that lock is
    // taken inside mosquitto_publish(), which is called with mutex_ held.
    mutable std::mutex eventMutex_;
    std::condition_variable eventChanged_;
    bool stopRequested_ = false;
    std::optional<int> connackCode_;
    std::optional<int> lostCode_;
    int lostErrno_ = 0;
    std::string lastLibraryError_;
};

} // namespace qv::mqtt
