#include "endpoint.h"

#include <algorithm>
#include <charconv>

namespace qv::transport {
namespace {

constexpr std::string_view kTcpPrefix = "tcp://";
constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kForms = "tcp://HOST:PORT or rfc2217://HOST:PORT";
// The longest name DNS carries.
constexpr std::size_t kLongestHostName = 253;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// An IPv6 literal: hexadecimal groups, colons, an embedded IPv4 part's dots, and a zone after
// '%' (an interface name: letters, digits, '.', '-', '_').
bool IsIpv6Literal(std::string_view text) {
    const std::size_t zone = text.find('%');
    const std::string_view address = text.substr(0, zone);
    if (address.find(':') == std::string_view::npos) {
        return false;
    }
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
    if (!addressOk) {
        return false;
    }
    if (zone == std::string_view::npos) {
        return true;
    }
    const std::string_view name = text.substr(zone + 1);
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

EndpointParse Refuse(std::string_view where, std::string_view why) {
    EndpointParse parse;
    parse.problem = std::string(why) + " (got '" + std::string(where) + "')";
    return parse;
}

EndpointParse ParseNetwork(std::string_view where, Scheme scheme, std::string_view rest,
                           EndpointUse use) {
    std::string_view host;
    std::string_view afterHost;
    bool ipv6 = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return Refuse(where, "an IPv6 address must be closed with ']'");
        }
        host = rest.substr(1, close - 1);
        afterHost = rest.substr(close + 1);
        ipv6 = true;
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return Refuse(where, "a server must be named as " + std::string(kForms));
        }
        host = rest.substr(0, colon);
        afterHost = rest.substr(colon);
    }
    if (host.empty()) {
        return Refuse(where, "the server's host is missing");
    }
    if (ipv6 ? !IsIpv6Literal(host)
             : (host.size() > kLongestHostName ||
                !std::all_of(host.begin(), host.end(), IsNameCharacter))) {
        return Refuse(where, ipv6 ? "the IPv6 address is not one"
                                  : "the host must be a name or an address (write an IPv6 "
                                    "address in brackets: [::1])");
    }
    if (!afterHost.starts_with(':') || afterHost.size() == 1) {
        return Refuse(where, "the server's port is missing");
    }
    const std::string_view portText = afterHost.substr(1);
    // Port 0 asks the system for any free port: what a listener may do, never a connection.
    const unsigned lowest = use == EndpointUse::Listen ? 0 : 1;
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc{} || end != portText.data() + portText.size() || port < lowest ||
        port > 65535 || !std::all_of(portText.begin(), portText.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return Refuse(where, "the port must be a whole number from " + std::to_string(lowest) +
                                 " to 65535");
    }
    EndpointParse parse;
    parse.ok = true;
    parse.endpoint.scheme = scheme;
    parse.endpoint.host = std::string(host);
    parse.endpoint.port = static_cast<std::uint16_t>(port);
    return parse;
}

} // namespace

EndpointParse ParseEndpoint(std::string_view where, EndpointUse use) {
    if (where.starts_with(kTcpPrefix)) {
        return ParseNetwork(where, Scheme::Tcp, where.substr(kTcpPrefix.size()), use);
    }
    if (where.starts_with(kRfc2217Prefix)) {
        return ParseNetwork(where, Scheme::Rfc2217, where.substr(kRfc2217Prefix.size()), use);
    }
    if (use == EndpointUse::Listen) {
        return Refuse(where, "a listener must be named as " + std::string(kForms));
    }
    if (where.find("://") != std::string_view::npos) {
        return Refuse(where, "a line must be a device path, " + std::string(kForms));
    }
    if (where.empty()) {
        return Refuse(where, "no device is named");
    }
    EndpointParse parse;
    parse.ok = true;
    parse.endpoint.device = std::string(where);
    return parse;
}

std::string HostPort(const Endpoint& endpoint) {
    const bool ipv6 = endpoint.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::string EndpointText(const Endpoint& endpoint) {
    switch (endpoint.scheme) {
    case Scheme::Tcp:
        return std::string(kTcpPrefix) + HostPort(endpoint);
    case Scheme::Rfc2217:
        return std::string(kRfc2217Prefix) + HostPort(endpoint);
    case Scheme::Device:
        break;
    }
    return endpoint.device;
}

} // namespace qv::transport
