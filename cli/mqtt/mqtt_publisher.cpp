#include "mqtt_publisher.h"

#include "backoff.h"
#include "mosquitto_library.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <random>
#include <unistd.h>

namespace qv::mqtt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kQos = 1;
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// The "offline" status at the end gets this long for its PUBACK when the flush used up its time.
constexpr milliseconds kOfflineBound{1000};
// Longer than any connection lives (24 h = 24 * 3600 s): the library's own reconnection, which
// this publisher does not use (see run()), never starts before the client is closed.
constexpr std::chrono::seconds kLibraryReconnectNever{24 * 3600};

std::string MakeClientId() {
    std::random_device random;
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04x", static_cast<unsigned>(random() & 0xFFFFU));
    return "qv2716e-" + std::to_string(::getpid()) + "-" + tail;
}

// libmosquitto asks for the passphrase of an encrypted key; there is none to give, and OpenSSL's
// fallback would prompt on the terminal from a background thread.
int NoPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
    return 0;
}

std::string Seconds(std::chrono::seconds s) {
    return std::to_string(s.count()) + " s";
}

int Length(const std::string& text) {
    return static_cast<int>(text.size());
}

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, NoticeHandler notice)
    : settings_(std::move(settings)), notice_(std::move(notice)),
      clientId_(settings_.clientId.empty() ? MakeClientId() : settings_.clientId),
      queue_(settings_.queueLimit) {
    EnsureMosquittoLibrary();
}

MqttPublisher::~MqttPublisher() {
    stop();
}

MqttStartResult MqttPublisher::start() {
    std::unique_lock lock(mutex_);
    if (started_) {
        return {MqttFailure::Setup, "the MQTT publisher was started twice"};
    }
    started_ = true;
    // The connection thread, and the library's network threads it starts, begin with every
    // signal blocked: SIGINT and SIGTERM go to the thread that waits for them (the serial loop),
    // and a broken connection's SIGPIPE, blocked and thread-directed, stays pending instead of
    // ending the process while the write fails.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread(&MqttPublisher::run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The connection thread bounds each attempt itself; this bound only guards against a name
    // lookup that hangs, which no option of the resolver cuts short.
    const auto bound = settings_.connectTimeout + std::chrono::seconds(5);
    if (!changed_.wait_for(lock, bound, [this] { return startResult_.has_value(); })) {
        // The thread gives up as soon as it can; a late connection is not kept.
        startResult_ = MqttStartResult{MqttFailure::Unreachable,
                                       "no answer from the MQTT broker " + settings_.url.text()};
        requestStop();
    }
    return *startResult_;
}

void MqttPublisher::publishReading(int address, std::string json) {
    const std::lock_guard lock(mutex_);
    queue_.push({settings_.stateTopic(address), std::move(json), address});
    stats_.byAddress.try_emplace(address);
    if (stats_.connected) {
        handOver();
    }
}

void MqttPublisher::publishDiscovery(int address, std::string_view deviceInfo,
                                     int displayPrecision) {
    if (!settings_.discoveryPrefix) {
        return;
    }
    const std::vector<RetainedMessage> configs = DiscoveryMessages(
        {*settings_.discoveryPrefix, settings_.url.prefix, address, deviceInfo, displayPrecision});
    const std::lock_guard lock(mutex_);
    for (const RetainedMessage& config : configs) {
        // A sensor described again replaces its config, in its place.
        const auto same = std::find_if(retained_.begin(), retained_.end(),
                                       [&](const auto& m) { return m.topic == config.topic; });
        if (same != retained_.end()) {
            *same = config;
            retainedSent_ = std::min<std::size_t>(
                retainedSent_, static_cast<std::size_t>(same - retained_.begin()));
        } else {
            retained_.push_back(config);
        }
    }
    if (stats_.connected) {
        handOver();
    }
}

void MqttPublisher::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    requestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MqttPublisher::waitUntilDelivered(milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return queue_.empty(); });
}

bool MqttPublisher::waitUntilConnected(bool connected, milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return stats_.connected == connected; });
}

MqttStats MqttPublisher::stats() const {
    const std::lock_guard lock(mutex_);
    MqttStats s = stats_;
    s.dropped = queue_.dropped();
    s.pending = queue_.size();
    for (auto& [address, counts] : s.byAddress) {
        counts.dropped = queue_.dropped(address);
        counts.pending = queue_.size(address);
    }
    return s;
}

void MqttPublisher::requestStop() {
    {
        const std::lock_guard lock(eventMutex_);
        stopRequested_ = true;
    }
    eventChanged_.notify_all();
}

bool MqttPublisher::stopRequested() const {
    const std::lock_guard lock(eventMutex_);
    return stopRequested_;
}

void MqttPublisher::notice(const std::string& text) const {
    if (notice_) {
        notice_(text);
    }
}

// The connection thread: connect, serve until the connection is lost, wait, connect again.
//
// Each connection is one client on libmosquitto's network thread (mosquitto_loop_start); the
// next connection is this thread's, after Backoff's wait, and not the library's own
// (mosquitto_reconnect_delay_set), for what was measured with libmosquitto 2.0.11 against a
// mosquitto broker: over TLS, a broker killed with SIGKILL ends the library's network thread for
// good (it takes the unclean end of TLS, "unexpected eof", for a fatal error), so the broker,
// back 3 s later, was still not sought 24 s on, where the library's waits of 1 s and 4 s would
// have found it; its failed attempts are silent (neither a callback nor a log line), so no
// "next attempt in N s" could be said; and its growing waits are 1, 4, 9, 16, 25, 30 s.
void MqttPublisher::run() {
    Backoff backoff;
    bool first = true;
    for (;;) {
        const MqttStartResult attempt = connect();
        if (first) {
            first = false;
            bool givenUp = false;
            {
                const std::lock_guard lock(mutex_);
                givenUp = startResult_.has_value();
                if (!givenUp) {
                    startResult_ = attempt;
                }
            }
            changed_.notify_all();
            if (!attempt.ok() || givenUp) {
                closeConnection();
                return;
            }
        } else if (attempt.ok()) {
            notice("mqtt: connected again to " + settings_.url.text());
        }
        std::chrono::seconds wait{0};
        if (attempt.ok()) {
            backoff.reset();
            if (serve() == Outcome::Stopped) {
                finish();
                closeConnection();
                return;
            }
            closeConnection();
            wait = backoff.next();
            std::string why;
            {
                const std::lock_guard lock(eventMutex_);
                why = lastLibraryError_;
                if (why.empty() && lostCode_ && *lostCode_ != MOSQ_ERR_SUCCESS) {
                    why = mosquitto_strerror(*lostCode_);
                }
            }
            notice("mqtt: lost the connection to " + settings_.url.text() +
                   (why.empty() ? "" : " (" + why + ")") +
                   "; readings are kept until it is back; next attempt in " + Seconds(wait));
            const std::lock_guard lock(mutex_);
            ++stats_.connectionsLost;
        } else {
            closeConnection();
            if (stopRequested()) {
                return;
            }
            wait = backoff.next();
            notice("mqtt: " + attempt.message + "; next attempt in " + Seconds(wait));
        }
        if (!pauseUnlessStopped(wait)) {
            return;
        }
    }
}

// Starts one connection on the library's network thread and waits for its CONNACK, its end, a
// stop, or the bound.
MqttStartResult MqttPublisher::connect() {
    mosquitto* client = mosquitto_new(clientId_.c_str(), true, this);
    if (client == nullptr) {
        return {MqttFailure::Setup,
                "cannot create an MQTT client: " + std::string(std::strerror(errno))};
    }
    {
        const std::lock_guard lock(mutex_);
        client_ = client;
        retainedSent_ = 0;
        offlineMid_ = -1;
        offlineConfirmed_ = false;
    }
    {
        const std::lock_guard lock(eventMutex_);
        connackCode_.reset();
        lostCode_.reset();
        lostErrno_ = 0;
        lastLibraryError_.clear();
    }
    if (MqttStartResult setUp = setUpClient(client); !setUp.ok()) {
        return setUp;
    }
    const MqttUrl& url = settings_.url;
    int rc = mosquitto_connect_async(client, url.host.c_str(), url.port,
                                     static_cast<int>(settings_.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
        const int savedErrno = errno;
        const std::lock_guard lock(eventMutex_);
        return connectionFailure(rc, savedErrno, lastLibraryError_);
    }
    rc = mosquitto_loop_start(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        return {MqttFailure::Setup,
                "cannot start the MQTT network thread: " + std::string(mosquitto_strerror(rc))};
    }

    std::unique_lock lock(eventMutex_);
    const bool answered = eventChanged_.wait_for(lock, settings_.connectTimeout, [this] {
        return connackCode_.has_value() || lostCode_.has_value() || !lastLibraryError_.empty() ||
               stopRequested_;
    });
    if (connackCode_) {
        if (*connackCode_ == 0) {
            return {};
        }
        const bool login = *connackCode_ == CONNACK_REFUSED_BAD_USERNAME_PASSWORD ||
                           *connackCode_ == CONNACK_REFUSED_NOT_AUTHORIZED;
        return {login ? MqttFailure::LoginRefused : MqttFailure::Refused,
                "the MQTT broker " + url.text() +
                    " refused the connection: " + mosquitto_connack_string(*connackCode_)};
    }
    if (lostCode_ || !lastLibraryError_.empty()) {
        return connectionFailure(lostCode_.value_or(MOSQ_ERR_UNKNOWN), lostErrno_,
                                 lastLibraryError_);
    }
    if (!answered) {
        return {
            MqttFailure::Unreachable,
            "no answer from the MQTT broker " + url.text() + " within " +
                std::to_string(
                    std::chrono::duration_cast<milliseconds>(settings_.connectTimeout).count()) +
                " ms"};
    }
    return {MqttFailure::Unreachable, "stopped while connecting"};
}

MqttStartResult MqttPublisher::setUpClient(mosquitto* client) const {
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(client, kFlightWindow);
    const auto never = static_cast<unsigned>(kLibraryReconnectNever.count());
    mosquitto_reconnect_delay_set(client, never, never, false);
    mosquitto_connect_callback_set(client, &MqttPublisher::handleConnect);
    mosquitto_disconnect_callback_set(client, &MqttPublisher::handleDisconnect);
    mosquitto_publish_callback_set(client, &MqttPublisher::handlePublished);
    mosquitto_log_callback_set(client, &MqttPublisher::handleLog);

    const MqttUrl& url = settings_.url;
    if (!url.user.empty()) {
        const char* password = settings_.password ? settings_.password->c_str() : nullptr;
        if (mosquitto_username_pw_set(client, url.user.c_str(), password) != MOSQ_ERR_SUCCESS) {
            return {MqttFailure::Setup, "the MQTT user name or password cannot be used"};
        }
    }
    const std::string status = settings_.statusTopic();
    if (mosquitto_will_set(client, status.c_str(), Length(kOffline), kOffline, kQos, true) !=
        MOSQ_ERR_SUCCESS) {
        return {MqttFailure::Setup, "cannot set the last will on " + status};
    }
    if (url.tls) {
        const auto fileOrNull = [](const std::string& path) {
            return path.empty() ? nullptr : path.c_str();
        };
        int rc = MOSQ_ERR_SUCCESS;
        if (settings_.caFile.empty()) {
            rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && (!settings_.caFile.empty() || !settings_.certFile.empty())) {
            rc = mosquitto_tls_set(client, fileOrNull(settings_.caFile), nullptr,
                                   fileOrNull(settings_.certFile), fileOrNull(settings_.keyFile),
                                   &NoPassphrase);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            return {MqttFailure::TlsFailed, "cannot set up TLS with these certificate files: " +
                                                std::string(mosquitto_strerror(rc))};
        }
    }
    return {};
}

// Why a connection could not be made: the library's code, the errno of the call that failed,
// and the library's last error line.
MqttStartResult MqttPublisher::connectionFailure(int rc, int savedErrno,
                                                 const std::string& libraryError) const {
    const std::string where = "the MQTT broker " + settings_.url.text();
    const bool tlsTrouble =
        rc == MOSQ_ERR_TLS || (settings_.url.tls && libraryError.find("SSL") != std::string::npos);
    if (tlsTrouble) {
        return {MqttFailure::TlsFailed, "TLS with " + where + " failed" +
                                            (libraryError.empty() ? "" : ": " + libraryError)};
    }
    switch (rc) {
    case MOSQ_ERR_EAI:
        return {MqttFailure::Unreachable, "cannot find the host of " + where};
    case MOSQ_ERR_ERRNO:
        return {MqttFailure::Unreachable,
                "cannot reach " + where + ": " + std::strerror(savedErrno)};
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_SUCCESS:
        return {MqttFailure::Unreachable, where + " closed the connection"};
    case MOSQ_ERR_PROTOCOL:
        return {MqttFailure::Refused, where + " does not speak MQTT 3.1.1 as expected"};
    default:
        return {MqttFailure::Unreachable,
                "cannot reach " + where + ": " +
                    (libraryError.empty() ? std::string(mosquitto_strerror(rc)) : libraryError)};
    }
}

// Waits until the connection is lost or a stop is asked for; on a stop, until what the queue
// holds is confirmed (at most settings.flushTimeout). The library's thread does the sending.
MqttPublisher::Outcome MqttPublisher::serve() {
    {
        std::unique_lock events(eventMutex_);
        eventChanged_.wait(events, [this] { return lostCode_.has_value() || stopRequested_; });
        if (lostCode_) {
            return Outcome::Lost;
        }
    }
    std::unique_lock lock(mutex_);
    // Without a connection (lost, or one made after the stop and never announced) nothing more
    // can be confirmed.
    changed_.wait_for(lock, settings_.flushTimeout,
                      [this] { return queue_.empty() || !stats_.connected; });
    return Outcome::Stopped;
}

// Ends a served connection: "offline" retained, confirmed within a bound, then a clean
// disconnect, after which the broker does not send the will.
void MqttPublisher::finish() {
    std::unique_lock lock(mutex_);
    if (!stats_.connected) {
        return;
    }
    const std::string status = settings_.statusTopic();
    int mid = 0;
    if (mosquitto_publish(client_, &mid, status.c_str(), Length(kOffline), kOffline, kQos, true) ==
        MOSQ_ERR_SUCCESS) {
        offlineMid_ = mid;
        changed_.wait_for(lock, kOfflineBound,
                          [this] { return offlineConfirmed_ || !stats_.connected; });
    }
}

// Takes the current client out of use and closes it; readings it had in flight wait again, in
// their place, for the next connection.
void MqttPublisher::closeConnection() {
    mosquitto* client = nullptr;
    bool answered = false;
    {
        const std::lock_guard lock(mutex_);
        client = client_;
        client_ = nullptr;
        stats_.connected = false;
    }
    changed_.notify_all();
    if (client == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(eventMutex_);
        answered = connackCode_.has_value();
    }
    mosquitto_disconnect(client);
    // Once the broker has answered, the library's thread sends the DISCONNECT and ends. Before
    // that (a connect or a TLS handshake the broker never answers), it was measured waiting
    // 27 s after mosquitto_disconnect, until the 30 s keepalive ran out, in its select(), which
    // a forced stop (the library cancelling its thread) ends at once.
    mosquitto_loop_stop(client, !answered);
    mosquitto_destroy(client);
    const std::lock_guard lock(mutex_);
    queue_.returnInFlight();
}

// The wait between attempts; false when stop() came during it.
bool MqttPublisher::pauseUnlessStopped(std::chrono::seconds wait) {
    std::unique_lock lock(eventMutex_);
    return !eventChanged_.wait_for(lock, wait, [this] { return stopRequested_; });
}

// Hands the retained configs not yet sent on this connection, then the oldest waiting readings,
// to libmosquitto, keeping at most kFlightWindow readings unconfirmed.
void MqttPublisher::handOver() {
    while (retainedSent_ < retained_.size()) {
        const RetainedMessage& m = retained_[retainedSent_];
        if (mosquitto_publish(client_, nullptr, m.topic.c_str(), Length(m.payload),
                              m.payload.data(), kQos, true) != MOSQ_ERR_SUCCESS) {
            return;
        }
        ++retainedSent_;
    }
    while (queue_.inFlight() < kFlightWindow) {
        const QueuedMessage* m = queue_.nextToSend();
        if (m == nullptr) {
            return;
        }
        int mid = 0;
        if (mosquitto_publish(client_, &mid, m->topic.c_str(), Length(m->payload),
                              m->payload.data(), kQos, false) != MOSQ_ERR_SUCCESS) {
            // The connection is going: the message waits for the next one. (The library may
            // keep a copy, but with the client it goes.)
            return;
        }
        queue_.markSent(mid);
    }
}

void MqttPublisher::handleConnect(mosquitto* client, void* self, int code) {
    auto* p = static_cast<MqttPublisher*>(self);
    {
        const std::lock_guard lock(p->mutex_);
        if (client != p->client_) {
            return;
        }
        // A connection that comes after start() gave up, or after a stop, is not announced.
        if (code == 0 && !p->stopRequested()) {
            const std::string status = p->settings_.statusTopic();
            mosquitto_publish(client, nullptr, status.c_str(), Length(kOnline), kOnline, kQos,
                              true);
            p->stats_.connected = true;
            p->handOver();
        }
        const std::lock_guard events(p->eventMutex_);
        p->connackCode_ = code;
    }
    p->changed_.notify_all();
    p->eventChanged_.notify_all();
}

void MqttPublisher::handleDisconnect(mosquitto* client, void* self, int code) {
    const int savedErrno = errno;
    auto* p = static_cast<MqttPublisher*>(self);
    {
        const std::lock_guard lock(p->mutex_);
        if (client != p->client_) {
            return;
        }
        p->stats_.connected = false;
        const std::lock_guard events(p->eventMutex_);
        p->lostCode_ = code;
        p->lostErrno_ = savedErrno;
    }
    p->changed_.notify_all();
    p->eventChanged_.notify_all();
}

void MqttPublisher::handlePublished(mosquitto* client, void* self, int mid) {
    auto* p = static_cast<MqttPublisher*>(self);
    {
        const std::lock_guard lock(p->mutex_);
        if (client != p->client_) {
            return;
        }
        if (mid == p->offlineMid_) {
            p->offlineConfirmed_ = true;
        } else if (const std::optional<int> address = p->queue_.acknowledge(mid)) {
            ++p->stats_.delivered;
            ++p->stats_.byAddress[*address].delivered;
            if (p->stats_.connected) {
                p->handOver();
            }
        }
    }
    p->changed_.notify_all();
}

void MqttPublisher::handleLog(mosquitto* /*client*/, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) {
        return;
    }
    // Only the lock of the connection events: this comes with the library's log lock held (see
    // eventMutex_). A line of a client being closed cannot come after the next connection began:
    // the old client's thread has ended by then.
    auto* p = static_cast<MqttPublisher*>(self);
    {
        const std::lock_guard lock(p->eventMutex_);
        p->lastLibraryError_ = text;
    }
    p->eventChanged_.notify_all();
}

} // namespace qv::mqtt
