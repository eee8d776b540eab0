#pragma once

#include "mqtt_url.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::mqtt {

// The environment variable that may hold the broker password.
inline constexpr const char* kPasswordVariable = "QV2716E_MQTT_PASSWORD";

inline constexpr std::size_t kDefaultQueueLimit = 10000;
inline constexpr std::size_t kMaxQueueLimit = 1000000; // readings of ~200 bytes: 200 MB at most
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

// The MQTT options as the command line gives them, before any check.
struct MqttOptions {
    std::string url;
    std::string passwordFile; // empty: the environment variable, if the URL names a user
    std::string caFile;       // empty with mqtts://: the system's trusted certificates
    std::string certFile;     // a client certificate, with keyFile
    std::string keyFile;
    std::size_t queueLimit = kDefaultQueueLimit;
    std::optional<std::string> discoveryPrefix; // set: Home Assistant discovery under it
    bool insecure = false;                      // allows a password over plain mqtt://
};

// Everything the publisher needs, checked.
struct MqttSettings {
    MqttUrl url;
    std::optional<std::string> password; // never printed
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::size_t queueLimit = kDefaultQueueLimit;
    std::optional<std::string> discoveryPrefix;
    std::string clientId; // empty: one made up from the process id

    // Bounds for the first connection, the keepalive, and the flush at the end.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
    std::chrono::seconds keepAlive = std::chrono::seconds(30);
    std::chrono::milliseconds flushTimeout = std::chrono::seconds(5);

    std::string statusTopic() const { return url.prefix + "/status"; }
    std::string stateTopic(int address) const {
        return url.prefix + "/" + std::to_string(address) + "/state";
    }
};

enum class MqttSettingsStatus {
    Ok,
    BadUrl,
    PasswordFileUnreadable,
    BadPassword,         // empty, several lines, too long
    PasswordWithoutUser, // a password file but no user in the URL
    PasswordInClear,     // a password over mqtt:// without --mqtt-insecure
    TlsOptionWithoutTls, // --mqtt-cafile, --mqtt-cert or --mqtt-key with mqtt://
    CertWithoutKey,      // one of --mqtt-cert and --mqtt-key without the other
    TlsFileUnreadable,
    BadQueueLimit,
    BadDiscoveryPrefix,
};

struct MqttSettingsResult {
    MqttSettingsStatus status = MqttSettingsStatus::Ok;
    std::string problem;               // for the user, when not Ok; never holds the password
    std::vector<std::string> warnings; // for the user, when Ok: a password file others can read
    MqttSettings settings;

    bool ok() const { return status == MqttSettingsStatus::Ok; }
};

// Checks the options and reads the password: from the file when one is given, otherwise from
// environmentPassword (the value of QV2716E_MQTT_PASSWORD, passed in by the caller) when the URL
// names a user. One trailing line end is not part of the password.
MqttSettingsResult ResolveMqttSettings(const MqttOptions& options,
                                       const std::optional<std::string>& environmentPassword);

} // namespace qv::mqtt
