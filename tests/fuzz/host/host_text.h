#pragma once

// What the fuzz targets of the two URLs that name a host (the line's and the MQTT broker's) say
// of a host: which characters a host may hold, and any text shown in a finding with its control
// and non-ASCII bytes escaped.

#include <string>
#include <string_view>

namespace qv::fuzz::host {

// What a host name, an IPv4 address or an IPv6 address with its zone (fe80::1%eth0) holds.
inline bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':' || c == '%';
}

inline std::string Shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '\\') {
            constexpr std::string_view kHex = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace qv::fuzz::host
