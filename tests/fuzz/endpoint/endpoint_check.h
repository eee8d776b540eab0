#pragma once

// The line's name under fuzzing: what a user types as the line (the window's port box, the
// command line's --port, the simulator's --listen) taken apart by ParseEndpoint. Whatever is
// typed, a refusal says why, and a name that is taken is one a person reads the same way again:
// written back (EndpointText) it parses to the very same line, its host holds only what a host
// name or an address may (it goes to the resolver and into messages), a host that the resolver
// reads as an IPv4 address is the one its four decimal numbers say (the resolver takes "010" for
// octal 8), and its port is the number written, one a connection can use.

#include "endpoint.h"
#include "host_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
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

using host::IsHostCharacter;
using host::Shown;

// What follows the scheme: the host and the port, if one is written.
inline std::string_view Authority(std::string_view text) {
    return text.substr(text.find("://") + 3);
}

// Whether a port is written: a ':' after the host (after an IPv6 literal's ']').
inline bool PortWritten(std::string_view text) {
    const std::string_view authority = Authority(text);
    const std::size_t close = authority.starts_with('[') ? authority.find(']') : 0;
    return close != std::string_view::npos && authority.find(':', close) != std::string_view::npos;
}

// The host as typed: between the scheme and the last ':' (or the end, where no port is written),
// without an IPv6 literal's brackets.
inline std::string_view TypedHost(std::string_view text) {
    const std::string_view authority = Authority(text);
    std::string_view host =
        PortWritten(text) ? authority.substr(0, authority.rfind(':')) : authority;
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

inline std::string_view Prefix(transport::Scheme scheme) {
    switch (scheme) {
    case transport::Scheme::Rfc2217:
        return "rfc2217://";
    case transport::Scheme::ModbusTcp:
        return "modbus-tcp://";
    default:
        return "tcp://";
    }
}

// A MODBUS TCP gateway's own port, taken where none is written.
inline constexpr std::uint16_t kGatewayPort = 502;

// An IPv4 address read as a person reads it: four decimal numbers from 0 to 255, leading zeros
// changing nothing; none for any other text.
inline std::optional<std::string> DecimalReading(std::string_view host) {
    std::string address;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        std::string_view part = host.substr(start, dot - start);
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        while (part.size() > 1 && part.front() == '0') {
            part.remove_prefix(1);
        }
        const int value = part.size() > 3 ? 256 : std::stoi(std::string(part));
        if (value > 255) {
            return std::nullopt;
        }
        address += (parts == 0 ? "" : ".") + std::to_string(value);
        ++parts;
        start = dot + 1;
    }
    return parts == 4 ? std::optional<std::string>(address) : std::nullopt;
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
        const std::string_view prefix = detail::Prefix(e.scheme);
        if (!text.starts_with(prefix)) {
            p.push_back(shown + " taken as " + std::string(prefix) + " without being written so");
        }
        // The port is the number written after the last ':', as a person reads it (leading
        // zeros change nothing), whatever became of the host's text; a gateway's own where none
        // is written.
        const std::size_t colon = text.rfind(':');
        std::string_view digits = text.substr(colon + 1);
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        if (e.scheme == transport::Scheme::ModbusTcp && !detail::PortWritten(text)) {
            if (e.port != detail::kGatewayPort) {
                p.push_back(shown + " taken with port " + std::to_string(e.port) +
                            " where none is written, not a gateway's own 502");
            }
        } else if (colon == std::string_view::npos || digits != std::to_string(e.port)) {
            p.push_back(shown + " taken with port " + std::to_string(e.port) +
                        ", not the number written after its last ':'");
        }
    }
    // A host the resolver reads as an IPv4 address is the one a person reads in what was
    // typed: four decimal numbers (zero-padded or not), handed on in the resolver's own form.
    if (e.scheme != transport::Scheme::Device && !e.host.empty()) {
        in_addr resolved{};
        if (::inet_aton(e.host.c_str(), &resolved) != 0) {
            std::array<char, INET_ADDRSTRLEN> canonical{};
            ::inet_ntop(AF_INET, &resolved, canonical.data(), canonical.size());
            const std::optional<std::string> typed =
                detail::DecimalReading(detail::TypedHost(text));
            if (e.host != canonical.data()) {
                p.push_back(shown + " handed to the resolver as '" + e.host +
                            "', which it reads as " + canonical.data());
            } else if (!typed || *typed != e.host) {
                p.push_back(shown + " taken as the address " + e.host +
                            ", which is not what its four decimal numbers say");
            }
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
