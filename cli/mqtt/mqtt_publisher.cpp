#include "mqtt_publisher.h"

#include "backoff.h"
#include "mosquitto_library.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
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
// While a connection is being made the library needs turns often (non-blocking connect, TLS
// handshake); once made, a turn a second serves the keepalive and anything else wakes the poll.
constexpr milliseconds kConnectingTurn{50};
constexpr milliseconds kConnectedTurn{1000};
// The "offline" status at the end gets this long for its PUBACK when the flush used up its time.
constexpr milliseconds kOfflineBound{1000};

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
    // The thread starts with every signal blocked: SIGINT and SIGTERM go to the thread that
    // waits for them (the serial loop), and a broken connection's SIGPIPE, blocked and
    // thread-directed, stays pending instead of ending the process while the write fails.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread(&MqttPublisher::run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The thread bounds each attempt itself; this bound only guards against a name lookup that
    // hangs, which no option of the resolver cuts short.
    const auto bound = settings_.connectTimeout + std::chrono::seconds(5);
    if (!changed_.wait_for(lock, bound, [this] { return startResult_.has_value(); })) {
        // The thread gives up as soon as it can; a late connection is not kept.
        startResult_ = MqttStartResult{MqttFailure::Unreachable,
                                       "no answer from the MQTT broker " + settings_.url.text()};
        stopRequested_ = true;
        wake_.wake();
    }
    return *startResult_;
}

void MqttPublisher::publishReading(int address, std::string json) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push({settings_.stateTopic(address), std::move(json), address});
        stats_.byAddress.try_emplace(address);
    }
    wake_.wake();
}

void MqttPublisher::publishDiscovery(int address, std::string_view deviceInfo,
                                     int displayPrecision) {
    if (!settings_.discoveryPrefix) {
        return;
    }
    const std::vector<RetainedMessage> configs = DiscoveryMessages(
        {*settings_.discoveryPrefix, settings_.url.prefix, address, deviceInfo, displayPrecision});
    {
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
    }
    wake_.wake();
}

void MqttPublisher::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        stopRequested_ = true;
    }
    wake_.wake();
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

void MqttPublisher::setConnected(bool connected) {
    {
        const std::lock_guard lock(mutex_);
        stats_.connected = connected;
    }
    changed_.notify_all();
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

bool MqttPublisher::stopRequested() const {
    const std::lock_guard lock(mutex_);
    return stopRequested_;
}

void MqttPublisher::notice(const std::string& text) const {
    if (notice_) {
        notice_(text);
    }
}

// The publisher thread: connect, serve until the connection is lost, wait, connect again.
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
            const Outcome outcome = serve();
            if (outcome == Outcome::Stopped) {
                finish();
                closeConnection();
                return;
            }
            closeConnection();
            wait = backoff.next();
            notice("mqtt: lost the connection to " + settings_.url.text() +
                   (lastLibraryError_.empty() ? "" : " (" + lastLibraryError_ + ")") +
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

MqttStartResult MqttPublisher::connect() {
    connackSeen_ = false;
    connackCode_ = 0;
    connectionLost_ = false;
    retainedSent_ = 0;
    offlineMid_ = -1;
    offlineConfirmed_ = false;
    lastLibraryError_.clear();

    client_ = mosquitto_new(clientId_.c_str(), true, this);
    if (client_ == nullptr) {
        return {MqttFailure::Setup,
                "cannot create an MQTT client: " + std::string(std::strerror(errno))};
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(client_, kFlightWindow);
    mosquitto_connect_callback_set(client_, &MqttPublisher::handleConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::handleDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::handlePublished);
    mosquitto_log_callback_set(client_, &MqttPublisher::handleLog);

    const MqttUrl& url = settings_.url;
    if (!url.user.empty()) {
        const char* password = settings_.password ? settings_.password->c_str() : nullptr;
        if (mosquitto_username_pw_set(client_, url.user.c_str(), password) != MOSQ_ERR_SUCCESS) {
            return {MqttFailure::Setup, "the MQTT user name or password cannot be used"};
        }
    }
    const std::string status = settings_.statusTopic();
    if (mosquitto_will_set(client_, status.c_str(), static_cast<int>(std::strlen(kOffline)),
                           kOffline, kQos, true) != MOSQ_ERR_SUCCESS) {
        return {MqttFailure::Setup, "cannot set the last will on " + status};
    }
    if (url.tls) {
        const auto fileOrNull = [](const std::string& path) {
            return path.empty() ? nullptr : path.c_str();
        };
        int rc = MOSQ_ERR_SUCCESS;
        if (settings_.caFile.empty()) {
            rc = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && (!settings_.caFile.empty() || !settings_.certFile.empty())) {
            rc = mosquitto_tls_set(client_, fileOrNull(settings_.caFile), nullptr,
                                   fileOrNull(settings_.certFile), fileOrNull(settings_.keyFile),
                                   &NoPassphrase);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            return {MqttFailure::TlsFailed, "cannot set up TLS with these certificate files: " +
                                                std::string(mosquitto_strerror(rc))};
        }
    }

    const int rc = mosquitto_connect_async(client_, url.host.c_str(), url.port,
                                           static_cast<int>(settings_.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
        return loopFailure(rc, errno);
    }
    const auto deadline = Clock::now() + settings_.connectTimeout;
    while (!connackSeen_) {
        if (stopRequested()) {
            return {MqttFailure::Unreachable, "stopped while connecting"};
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return {MqttFailure::Unreachable,
                    "no answer from the MQTT broker " + url.text() + " within " +
                        std::to_string(
                            std::chrono::duration_cast<milliseconds>(settings_.connectTimeout)
                                .count()) +
                        " ms"};
        }
        waitForTraffic(
            std::min(kConnectingTurn, std::chrono::duration_cast<milliseconds>(deadline - now)));
        const int loop = mosquitto_loop(client_, 0, 1);
        const int savedErrno = errno;
        if (connackSeen_ && connackCode_ != 0) {
            break;
        }
        if (loop != MOSQ_ERR_SUCCESS || connectionLost_) {
            return loopFailure(loop, savedErrno);
        }
    }
    if (connackCode_ != 0) {
        const bool login = connackCode_ == CONNACK_REFUSED_BAD_USERNAME_PASSWORD ||
                           connackCode_ == CONNACK_REFUSED_NOT_AUTHORIZED;
        return {login ? MqttFailure::LoginRefused : MqttFailure::Refused,
                "the MQTT broker " + url.text() +
                    " refused the connection: " + mosquitto_connack_string(connackCode_)};
    }
    return {};
}

MqttStartResult MqttPublisher::loopFailure(int rc, int savedErrno) const {
    const std::string where = "the MQTT broker " + settings_.url.text();
    const bool tlsTrouble =
        rc == MOSQ_ERR_TLS ||
        (settings_.url.tls && lastLibraryError_.find("SSL") != std::string::npos);
    if (tlsTrouble) {
        return {MqttFailure::TlsFailed,
                "TLS with " + where + " failed" +
                    (lastLibraryError_.empty() ? "" : ": " + lastLibraryError_)};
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
        return {MqttFailure::Unreachable, "cannot reach " + where + ": " + mosquitto_strerror(rc)};
    }
}

MqttPublisher::Outcome MqttPublisher::serve() {
    const std::string status = settings_.statusTopic();
    mosquitto_publish(client_, nullptr, status.c_str(), static_cast<int>(std::strlen(kOnline)),
                      kOnline, kQos, true);
    setConnected(true);
    std::optional<Clock::time_point> flushDeadline;
    for (;;) {
        handOver();
        {
            const std::lock_guard lock(mutex_);
            if (stopRequested_ && !flushDeadline) {
                flushDeadline = Clock::now() + settings_.flushTimeout;
            }
            if (flushDeadline && (queue_.empty() || Clock::now() >= *flushDeadline)) {
                return Outcome::Stopped;
            }
        }
        milliseconds turn = kConnectedTurn;
        if (flushDeadline) {
            turn =
                std::clamp(std::chrono::duration_cast<milliseconds>(*flushDeadline - Clock::now()),
                           milliseconds(0), kConnectedTurn);
        }
        waitForTraffic(turn);
        const int loop = mosquitto_loop(client_, 0, 1);
        if (loop != MOSQ_ERR_SUCCESS || connectionLost_) {
            if (lastLibraryError_.empty() && loop != MOSQ_ERR_SUCCESS) {
                lastLibraryError_ = mosquitto_strerror(loop);
            }
            setConnected(false);
            return Outcome::Lost;
        }
    }
}

// Hands the retained configs not yet sent on this connection, then the oldest waiting readings,
// to libmosquitto, keeping at most kFlightWindow readings unconfirmed.
void MqttPublisher::handOver() {
    const std::lock_guard lock(mutex_);
    while (retainedSent_ < retained_.size()) {
        const RetainedMessage& m = retained_[retainedSent_];
        if (mosquitto_publish(client_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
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
        if (mosquitto_publish(client_, &mid, m->topic.c_str(), static_cast<int>(m->payload.size()),
                              m->payload.data(), kQos, false) != MOSQ_ERR_SUCCESS) {
            return; // the connection is going; the loop finds out and the message waits
        }
        queue_.markSent(mid);
    }
}

// Ends a served connection: "offline" retained, confirmed within a bound, then a clean
// disconnect, after which the broker does not send the will.
void MqttPublisher::finish() {
    const std::string status = settings_.statusTopic();
    int mid = 0;
    if (mosquitto_publish(client_, &mid, status.c_str(), static_cast<int>(std::strlen(kOffline)),
                          kOffline, kQos, true) == MOSQ_ERR_SUCCESS) {
        offlineMid_ = mid;
        const auto deadline = Clock::now() + kOfflineBound;
        while (!offlineConfirmed_ && !connectionLost_ && Clock::now() < deadline) {
            waitForTraffic(kConnectingTurn);
            if (mosquitto_loop(client_, 0, 1) != MOSQ_ERR_SUCCESS) {
                break;
            }
        }
    }
    mosquitto_disconnect(client_);
    const auto deadline = Clock::now() + kOfflineBound;
    while (!connectionLost_ && mosquitto_socket(client_) >= 0 && Clock::now() < deadline) {
        waitForTraffic(kConnectingTurn);
        if (mosquitto_loop(client_, 0, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
    }
    setConnected(false);
}

void MqttPublisher::closeConnection() {
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.returnInFlight();
    }
    setConnected(false);
}

// Waits until the broker's socket has something for the library, another thread has queued
// something, or the bound passes.
bool MqttPublisher::waitForTraffic(milliseconds bound) {
    pollfd fds[2] = {{wake_.readFd(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    const int socket = client_ != nullptr ? mosquitto_socket(client_) : -1;
    if (socket >= 0) {
        fds[1].fd = socket;
        fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0));
        count = 2;
    }
    const int ready = ::poll(fds, count, static_cast<int>(bound.count()));
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        wake_.drain();
    }
    return ready > 0;
}

// The wait between attempts; false when stop() came during it.
bool MqttPublisher::pauseUnlessStopped(std::chrono::seconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (stopRequested()) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        waitForTraffic(std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
    }
}

void MqttPublisher::handleConnect(mosquitto* /*client*/, void* self, int code) {
    auto* p = static_cast<MqttPublisher*>(self);
    p->connackSeen_ = true;
    p->connackCode_ = code;
}

void MqttPublisher::handleDisconnect(mosquitto* /*client*/, void* self, int /*code*/) {
    static_cast<MqttPublisher*>(self)->connectionLost_ = true;
}

void MqttPublisher::handlePublished(mosquitto* /*client*/, void* self, int mid) {
    auto* p = static_cast<MqttPublisher*>(self);
    if (mid == p->offlineMid_) {
        p->offlineConfirmed_ = true;
        return;
    }
    bool emptied = false;
    {
        const std::lock_guard lock(p->mutex_);
        if (const std::optional<int> address = p->queue_.acknowledge(mid)) {
            ++p->stats_.delivered;
            ++p->stats_.byAddress[*address].delivered;
            emptied = p->queue_.empty();
        }
    }
    if (emptied) {
        p->changed_.notify_all();
    }
}

void MqttPublisher::handleLog(mosquitto* /*client*/, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<MqttPublisher*>(self)->lastLibraryError_ = text;
    }
}

} // namespace qv::mqtt
