#pragma once

// The MQTT URL under fuzzing: what a user gives watch --mqtt. Whatever is typed, a refusal says
// why in a sentence; a URL that is taken names a broker host that holds only what a host name or
// an address may, a port a connection can use (the scheme's own when none is written), a topic
// prefix that the prefix check itself takes and a user without control characters; and the URL
// shown in messages (MqttUrl::text) reads back to the same broker, user and prefix wherever its
// parts hold none of the URL's own delimiters. A host the resolver reads as an IPv4 address is
// the one it reads.

#include "host_text.h"
#include "mqtt_url.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz::mqtt_url {

using Problems = std::vector<std::string>;

// The whole input is the URL, in a buffer of exactly its size so that AddressSanitizer sees a
// read past its end.
inline std::vector<char> CaseFromInput(std::span<const std::uint8_t> data) {
    return {data.begin(), data.end()};
}

namespace detail {

using host::IsHostCharacter;
using host::Shown;

inline bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

inline bool HoldsAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

} // namespace detail

inline Problems Check(const std::vector<char>& input) {
    Problems p;
    const std::string_view text(input.data(), input.size());
    const std::string shown = "'" + detail::Shown(text) + "'";
    const mqtt::MqttUrlParse parse = mqtt::ParseMqttUrl(text);
    if (!parse.ok()) {
        if (parse.problem.empty()) {
            p.push_back(shown + " refused without saying why");
        }
        return p;
    }
    const mqtt::MqttUrl& url = parse.url;
    if (!parse.problem.empty()) {
        p.push_back(shown + " taken, yet with a problem: " + parse.problem);
    }
    if (url.host.empty() ||
        !std::all_of(url.host.begin(), url.host.end(), detail::IsHostCharacter)) {
        p.push_back(shown + " taken with the host '" + detail::Shown(url.host) + "'");
    }
    if (url.port < 1 || url.port > 65535) {
        p.push_back(shown + " taken with port " + std::to_string(url.port));
    }
    // A host the resolver reads as an IPv4 address is handed on in the resolver's own form, so
    // that it reaches what the user read (the resolver takes "010" for octal 8).
    in_addr resolved{};
    if (::inet_aton(url.host.c_str(), &resolved) != 0) {
        std::array<char, INET_ADDRSTRLEN> canonical{};
        ::inet_ntop(AF_INET, &resolved, canonical.data(), canonical.size());
        if (url.host != canonical.data()) {
            p.push_back(shown + " taken with the host '" + detail::Shown(url.host) +
                        "', which the resolver reads as " + canonical.data());
        }
    }
    // A URL without a port after its host gets the scheme's own.
    const std::size_t authorityStart = text.find("://") + 3;
    const std::string_view authority =
        text.substr(authorityStart, text.find('/', authorityStart) - authorityStart);
    const std::string_view hostAndPort = authority.substr(authority.rfind('@') + 1);
    const bool portWritten = hostAndPort.starts_with('[')
                                 ? hostAndPort.find("]:") != std::string_view::npos
                                 : detail::HoldsAny(hostAndPort, ":");
    if (!portWritten && url.port != (url.tls ? 8883 : 1883)) {
        p.push_back(shown + " taken with port " + std::to_string(url.port) +
                    " where it names none");
    }
    if (const std::string problem = mqtt::TopicPrefixProblem(url.prefix); !problem.empty()) {
        p.push_back(shown + " taken with the prefix '" + detail::Shown(url.prefix) +
                    "', which the prefix check refuses: " + problem);
    }
    if (detail::HasControl(url.user)) {
        p.push_back(shown + " taken with a control character in its user");
    }
    // The message form reads back the same wherever no part holds a delimiter of the URL (it
    // shows the user and the prefix unescaped).
    const std::string again = url.text();
    if (!detail::HoldsAny(url.user, ":@/% ") && !detail::HoldsAny(url.prefix, "%? ")) {
        const mqtt::MqttUrlParse reparse = mqtt::ParseMqttUrl(again);
        if (!reparse.ok()) {
            p.push_back(shown + " shown as '" + detail::Shown(again) +
                        "', which is refused: " + reparse.problem);
        } else if (reparse.url.tls != url.tls || reparse.url.user != url.user ||
                   reparse.url.host != url.host || reparse.url.port != url.port ||
                   reparse.url.prefix != url.prefix) {
            p.push_back(shown + " shown as '" + detail::Shown(again) +
                        "', which names another broker, user or prefix");
        } else if (reparse.url.text() != again) {
            p.push_back(shown + " shown twice differently");
        }
    }
    return p;
}

} // namespace qv::fuzz::mqtt_url
