#pragma once

#include <string>
#include <string_view>

namespace qv::mqtt {

// Where the readings go: mqtt://[user@]host[:port]/PREFIX, or mqtts:// for TLS.
struct MqttUrl {
    bool tls = false;
    std::string user;   // empty: connect without a user name
    std::string host;   // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 0;       // 1883 for mqtt://, 8883 for mqtts:// when the URL names none
    std::string prefix; // the topic prefix, without leading or trailing '/'

    // The URL as given but normalised, for messages; it never holds a password.
    std::string text() const;
};

enum class MqttUrlStatus {
    Ok,
    Empty,
    BadScheme,     // not mqtt:// or mqtts://
    PasswordInUrl, // user:password@: a secret on the command line
    BadUser,       // an empty user name before '@', or a bad %-escape in it
    BadHost,       // missing, or characters no host name has
    BadPort,       // not a number from 1 to 65535
    MissingPrefix, // nothing after the host: the readings need a topic of their own
    BadPrefix,     // wildcards, empty levels, a query, '$' at the start, control characters
};

struct MqttUrlParse {
    MqttUrlStatus status = MqttUrlStatus::Empty;
    std::string problem; // what is wrong, in a sentence, for the user; empty when Ok
    MqttUrl url;

    bool ok() const { return status == MqttUrlStatus::Ok; }
};

MqttUrlParse ParseMqttUrl(std::string_view text);

// Checks a topic prefix (the URL's, or the Home Assistant discovery prefix): one or more levels
// joined by '/', none empty, no wildcard, no '$' at the start, no control character, valid
// UTF-8. Returns what is wrong, or an empty text.
std::string TopicPrefixProblem(std::string_view prefix);

} // namespace qv::mqtt
