#pragma once

// The line's name under fuzzing: what a user types as the line (the window's port box, the
// command line's --port, the simulator's --listen) taken apart by ParseEndpoint. Whatever is
// typed, a refusal says why, and a name that is taken is one a person reads the same way again:
// written back (EndpointText) it parses to the very same line, its host holds only what a host
// name or an address may (it goes to the resolver and into messages) and its port is one a
// connection can use.

#include "endpoint.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz::endpoint {

using Problems = std::vector<std::string>;

// The layout of one fuzz input: byte 0's low bit chooses a listener's name (set) or a line to
// connect to; the rest is the text, in a buffer of exactly its size so that AddressSanitizer
// sees a read past its end.
struct EndpointCase {
    transport::EndpointUse use = transport::EndpointUse::Connect;
    std::vector<char> text;
};

inline EndpointCase CaseFromInput(std::span<const std::uint8_t> data) {
    EndpointCase c;
    if (data.empty()) {
        return c;
    }
    c.use = (data[0] & 1) != 0 ? transport::EndpointUse::Listen : transport::EndpointUse::Connect;
    c.text.assign(data.begin() + 1, data.end());
    return c;
}

namespace detail {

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

inline bool Same(const transport::Endpoint& a, const transport::Endpoint& b) {
    return a.scheme == b.scheme && a.device == b.device && a.host == b.host && a.port == b.port;
}

} // namespace detail

inline Problems Check(const EndpointCase& c) {
    Problems p;
    const std::string_view text(c.text.data(), c.text.size());
    const std::string shown = "'" + detail::Shown(text) + "'";
    const transport::EndpointParse parse = transport::ParseEndpoint(text, c.use);
    if (!parse.ok) {
        if (parse.problem.empty()) {
            p.push_back(shown + " refused without saying why");
        }
        return p;
    }
    if (!parse.problem.empty()) {
        p.push_back(shown + " taken, yet with a problem: " + parse.problem);
    }
    const transport::Endpoint& e = parse.endpoint;
    const bool listen = c.use == transport::EndpointUse::Listen;
    if (e.scheme == transport::Scheme::Device) {
        if (listen) {
            p.push_back(shown + " taken as a device to listen on");
        }
        if (e.device.empty() || e.device != text) {
            p.push_back(shown + " taken as the device '" + detail::Shown(e.device) +
                        "', not as typed");
        }
        if (!e.host.empty() || e.port != 0) {
            p.push_back(shown + " taken as a device with a host or a port");
        }
    } else {
        if (!e.device.empty()) {
            p.push_back(shown + " taken as a server with a device path");
        }
        if (e.host.empty()) {
            p.push_back(shown + " taken with an empty host");
        }
        if (!std::all_of(e.host.begin(), e.host.end(), detail::IsHostCharacter)) {
            p.push_back(shown + " taken with the host '" + detail::Shown(e.host) +
                        "', which holds what no host name or address does");
        }
        if (e.port == 0 && !listen) {
            p.push_back(shown + " taken with port 0 for a connection");
        }
        const std::string_view prefix =
            e.scheme == transport::Scheme::Tcp ? "tcp://" : "rfc2217://";
        if (!text.starts_with(prefix)) {
            p.push_back(shown + " taken as " + std::string(prefix) + " without being written so");
        }
        // The port is the number written after the last ':', as a person reads it (leading
        // zeros change nothing), whatever became of the host's text.
        const std::size_t colon = text.rfind(':');
        std::string_view digits = text.substr(colon + 1);
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        if (colon == std::string_view::npos || digits != std::to_string(e.port)) {
            p.push_back(shown + " taken with port " + std::to_string(e.port) +
                        ", not the number written after its last ':'");
        }
    }
    // Written back, the name parses to the same line, and writes back the same again.
    const std::string again = transport::EndpointText(e);
    const transport::EndpointParse reparse = transport::ParseEndpoint(again, c.use);
    if (!reparse.ok) {
        p.push_back(shown + " written back as '" + detail::Shown(again) +
                    "', which is refused: " + reparse.problem);
    } else if (!detail::Same(reparse.endpoint, e)) {
        p.push_back(shown + " written back as '" + detail::Shown(again) +
                    "', which parses to another line");
    } else if (transport::EndpointText(reparse.endpoint) != again) {
        p.push_back(shown + " written back twice differently");
    }
    return p;
}

} // namespace qv::fuzz::endpoint
