/*
 * Takes an MQTT URL apart into scheme, user, host, port and topic prefix, and refuses it with a
 * status and a sentence at the first thing wrong. The text is split at its literal separators
 * first, and only then are the user and the prefix percent-decoded, so an escaped '/', '@' or ':'
 * never moves a boundary. What decoding yields is checked again, because an escape can bring in
 * bytes that the check of the raw text could not see. The prefix check stands on its own so that a
 * discovery prefix meets the same rules.
 */
#include "mqtt_url.h"

#include "endpoint.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace qv::mqtt {
namespace {

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
constexpr std::size_t kMaxPrefix = 1024; // far below MQTT's 65535-byte topics, room for the rest

MqttUrlParse Refuse(MqttUrlStatus status, std::string problem) {
    MqttUrlParse result;
    result.status = status;
    result.problem = std::move(problem);
    return result;
}

// Returns 0 to 15, or -1 for any other character; 'b' gives 1 + 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// %XX escapes to bytes; nothing for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%41" gives 4 * 16 + 1 = 65, 'A'. Any byte can come out, "%00" included, so callers must
        // check the result. The loop's own step passes the '%' and the line below passes the two
        // digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // count as below 0x20 without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

// The user and the prefix are written decoded and not escaped again, so the result is for reading
// and need not parse back to the same URL.
std::string MqttUrl::text() const {
    std::string out = tls ? "mqtts://" : "mqtt://";
    if (!user.empty()) {
        out += user + "@";
    }
    // Only an IPv6 address holds a ':', and the brackets keep it apart from the port: "::1" with
    // 1883 becomes "[::1]:1883".
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    out += ":" + std::to_string(port) + "/" + prefix;
    return out;
}

std::string TopicPrefixProblem(std::string_view prefix) {
    // Must come first: front() and back() further down need at least one character.
    if (prefix.empty()) {
        return "the topic prefix is empty";
    }
    if (prefix.size() > kMaxPrefix) {
        return "the topic prefix is longer than " + std::to_string(kMaxPrefix) + " bytes";
    }
    if (HasControl(prefix)) {
        return "the topic prefix holds a control character";
    }
    // The length bound above keeps the size well within int for this cast.
    if (mosquitto_validate_utf8(prefix.data(), static_cast<int>(prefix.size())) !=
        MOSQ_ERR_SUCCESS) {
        return "the topic prefix is not valid UTF-8";
    }
    if (prefix.find_first_of("+#") != std::string_view::npos) {
        return "the topic prefix holds a wildcard ('+' or '#'), which no published topic may";
    }
    if (prefix.front() == '$') {
        return "topics starting with '$' belong to the broker";
    }
    // A '/' at an end is refused, not trimmed: "wind/" fails just as "wind//north" does.
    if (prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string_view::npos) {
        return "the topic prefix has an empty level (a '/' at an end or '//')";
    }
    return {};
}

MqttUrlParse ParseMqttUrl(std::string_view text) {
    if (text.empty()) {
        return Refuse(MqttUrlStatus::Empty, "the MQTT URL is empty");
    }
    // Sees the raw text only. An escaped space, "%20", gets past this and is allowed in a prefix.
    if (HasControl(text) || text.find(' ') != std::string_view::npos) {
        return Refuse(MqttUrlStatus::BadHost, "the MQTT URL holds spaces or control characters");
    }
    MqttUrl url;
    const std::size_t schemeEnd = text.find("://");
    // Without "://" the scheme is empty and is refused below, so adding 3 to schemeEnd further on
    // never starts from npos.
    const std::string scheme =
        Lower(schemeEnd == std::string_view::npos ? std::string_view{} : text.substr(0, schemeEnd));
    if (scheme == "mqtt") {
        url.tls = false;
    } else if (scheme == "mqtts") {
        url.tls = true;
    } else {
        return Refuse(MqttUrlStatus::BadScheme,
                      "the MQTT URL must start with mqtt:// or mqtts:// (TLS), as in "
                      "mqtt://broker.example/wind");
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path =
        pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart + 1);

    // The last '@' divides user from host: "a@b@host" gives the user "a@b". An '@' in the path is
    // not considered.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // Looks for a literal ':' before decoding, so a user name that contains one can be written
        // with "%3A". "user:@host" is refused too, though its password is empty.
        if (userInfo.find(':') != std::string_view::npos) {
            // The password is not echoed: the URL itself is the secret here.
            return Refuse(MqttUrlStatus::PasswordInUrl,
                          "the MQTT URL holds a password (user:password@), which anyone can "
                          "read from the process list and the shell history; give only the "
                          "user in the URL and the password with --mqtt-password-file FILE or "
                          "the environment variable QV2716E_MQTT_PASSWORD");
        }
        const std::optional<std::string> user = PercentDecode(userInfo);
        if (!user || user->empty() || HasControl(*user)) {
            return Refuse(MqttUrlStatus::BadUser,
                          "the user name before '@' in the MQTT URL is empty or badly escaped");
        }
        url.user = *user;
    }

    // The host and port by the rule of every URL of the tool; libmosquitto hands the host to
    // the system's resolver, which would read 010 as octal 8.
    transport::HostPortReading where = transport::ReadHostPort(authority, 1);
    switch (where.fault) {
    case transport::HostPortFault::None:
        break;
    case transport::HostPortFault::UnclosedIpv6:
        return Refuse(MqttUrlStatus::BadHost, "the IPv6 address in the MQTT URL lacks its ']'");
    case transport::HostPortFault::NotIpv6:
        return Refuse(MqttUrlStatus::BadHost, "the IPv6 address in the MQTT URL is not an address");
    case transport::HostPortFault::AfterIpv6:
        return Refuse(MqttUrlStatus::BadHost, "the MQTT URL has characters after the IPv6 address");
    case transport::HostPortFault::MissingHost:
        return Refuse(MqttUrlStatus::BadHost, "the MQTT URL names no broker host");
    case transport::HostPortFault::HostCharacters:
        return Refuse(MqttUrlStatus::BadHost,
                      "the broker host in the MQTT URL holds characters no host name has");
    case transport::HostPortFault::HostAsTyped:
        return Refuse(MqttUrlStatus::BadHost, "the broker host in the MQTT URL: " + where.problem);
    case transport::HostPortFault::EmptyPort:
        return Refuse(MqttUrlStatus::BadPort, "the MQTT URL has a ':' but no port");
    case transport::HostPortFault::BadPort:
        return Refuse(MqttUrlStatus::BadPort,
                      "the port in the MQTT URL must be a number from 1 to 65535");
    }
    url.host = std::move(where.host);
    url.port = where.port.value_or(url.tls ? kTlsPort : kPlainPort);

    // Only a literal '?' counts as a query; "%3F" decodes to a '?' within the topic.
    if (path.find_first_of("?") != std::string_view::npos) {
        return Refuse(MqttUrlStatus::BadPrefix,
                      "the MQTT URL has a query ('?'); only a topic prefix may follow the host");
    }
    if (path.empty()) {
        return Refuse(MqttUrlStatus::MissingPrefix,
                      "the MQTT URL needs a topic prefix after the host, as in "
                      "mqtt://broker.example/wind");
    }
    // Decoded before the topic rules apply, so "%23" is caught as the wildcard '#', and "a%2Fb"
    // becomes the two levels "a/b".
    const std::optional<std::string> prefix = PercentDecode(path);
    if (!prefix) {
        return Refuse(MqttUrlStatus::BadPrefix, "the topic prefix has a broken %-escape");
    }
    if (const std::string problem = TopicPrefixProblem(*prefix); !problem.empty()) {
        return Refuse(MqttUrlStatus::BadPrefix, "in the MQTT URL, " + problem);
    }
    url.prefix = *prefix;

    MqttUrlParse result;
    // Has to be set, since a new MqttUrlParse starts as Empty, which is not ok().
    result.status = MqttUrlStatus::Ok;
    result.url = std::move(url);
    return result;
}

} // namespace qv::mqtt
