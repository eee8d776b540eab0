#include "endpoint.h"

#include "mbap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>
#include <optional>
#include <vector>

namespace qv::transport {
namespace {

constexpr std::string_view kTcpPrefix = "tcp://";
constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kModbusTcpPrefix = "modbus-tcp://";
constexpr std::string_view kForms =
    "tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]";
// The longest name DNS carries.
constexpr std::size_t kLongestHostName = 253;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

EndpointParse Refuse(std::string_view where, std::string_view why) {
    EndpointParse parse;
    parse.problem = std::string(why) + " (got '" + std::string(where) + "')";
    return parse;
}

// Whether the system's resolver takes the host for an IPv4 address rather than a name: every
// character a digit or a dot, or a form inet_aton() reads (which getaddrinfo() uses first, and
// which also takes hexadecimal parts, octal ones and fewer than four parts).
bool ResolverReadsAsAddress(const std::string& host) {
    if (std::all_of(host.begin(), host.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return true;
    }
    in_addr ignored{};
    return ::inet_aton(host.c_str(), &ignored) != 0;
}

struct Ipv4Reading {
    std::optional<std::string> address; // dotted decimal, as the user meant it
    std::string problem;                // why it is refused
};

// A host that the resolver reads as an IPv4 address, read as a person reads it: four decimal
// numbers from 0 to 255, a zero-padded part taken as the decimal it shows (the resolver would
// take "010" for octal 8, and tcp://192.168.001.010 would reach 192.168.1.8). The other forms
// the resolver takes (fewer parts, hexadecimal, a lone number) are refused: a person reads them
// differently, or not as an address at all.
Ipv4Reading ReadIpv4(std::string_view host) {
    constexpr std::string_view kAsWritten =
        "write an IPv4 address as four numbers from 0 to 255 (192.168.1.10)";
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    const bool hexadecimal = std::any_of(parts.begin(), parts.end(), [](std::string_view part) {
        return part.find_first_of("xX") != std::string_view::npos;
    });
    if (hexadecimal) {
        return {std::nullopt,
                "hexadecimal parts are not taken in an address: " + std::string(kAsWritten)};
    }
    if (parts.size() == 1) {
        return {std::nullopt,
                "a lone number is not taken for an address: " + std::string(kAsWritten)};
    }
    if (parts.size() != 4) {
        return {std::nullopt, "an IPv4 address has four parts, not " +
                                  std::to_string(parts.size()) + ": " + std::string(kAsWritten)};
    }
    std::string address;
    for (const std::string_view part : parts) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc{} || end != part.data() + part.size() ||
            value > 255) {
            return {std::nullopt, "each part of an IPv4 address must be a number from 0 to 255"};
        }
        address += (address.empty() ? "" : ".") + std::to_string(value);
    }
    return {address, {}};
}

EndpointParse ParseNetwork(std::string_view where, Scheme scheme, std::string_view rest,
                           EndpointUse use) {
    // Port 0 asks the system for any free port: what a listener may do, never a connection.
    const unsigned lowest = use == EndpointUse::Listen ? 0 : 1;
    HostPortReading reading = ReadHostPort(rest, lowest);
    // A MODBUS TCP server has a port of its own (502); a serial server's port is whatever it
    // was set up with, and must be named.
    const bool portKnown = scheme == Scheme::ModbusTcp;
    if (portKnown && reading.fault == HostPortFault::None && !reading.portGiven) {
        reading.port = mbap::kDefaultPort;
    }
    if (!reading.ipv6 && !reading.portGiven && !portKnown) {
        return Refuse(where, "a server must be named as " + std::string(kForms));
    }
    switch (reading.fault) {
    case HostPortFault::None:
        break;
    case HostPortFault::UnclosedIpv6:
        return Refuse(where, "an IPv6 address must be closed with ']'");
    case HostPortFault::MissingHost:
        return Refuse(where, "the server's host is missing");
    case HostPortFault::NotIpv6:
        return Refuse(where, "the IPv6 address is not one");
    case HostPortFault::HostCharacters:
        return Refuse(where, "the host must be a name or an address (write an IPv6 address in "
                             "brackets: [::1])");
    case HostPortFault::HostAsTyped:
        return Refuse(where, reading.problem);
    case HostPortFault::AfterIpv6:
    case HostPortFault::EmptyPort:
        return Refuse(where, "the server's port is missing");
    case HostPortFault::BadPort:
        return Refuse(where, "the port must be a whole number from " + std::to_string(lowest) +
                                 " to 65535");
    }
    if (!reading.port) {
        return Refuse(where, "the server's port is missing");
    }
    EndpointParse parse;
    parse.ok = true;
    parse.endpoint.scheme = scheme;
    parse.endpoint.host = std::move(reading.host);
    parse.endpoint.port = *reading.port;
    return parse;
}

HostPortReading Faulted(HostPortReading reading, HostPortFault fault) {
    reading.fault = fault;
    return reading;
}

} // namespace

bool IsIpv6Literal(std::string_view text) {
    const std::size_t zone = text.find('%');
    const std::string address(text.substr(0, zone));
    // The system reads the text up to a NUL only: what it does not read must not pass unseen.
    const bool addressCharacters = std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
    in6_addr ignored{};
    if (!addressCharacters || ::inet_pton(AF_INET6, address.c_str(), &ignored) != 1) {
        return false;
    }
    if (zone == std::string_view::npos) {
        return true;
    }
    const std::string_view name = text.substr(zone + 1);
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

HostReading ReadHostAsTyped(std::string_view host) {
    const std::string text(host);
    if (!ResolverReadsAsAddress(text)) {
        return {true, text, {}};
    }
    Ipv4Reading reading = ReadIpv4(host);
    if (!reading.address) {
        return {false, {}, std::move(reading.problem)};
    }
    return {true, std::move(*reading.address), {}};
}

HostPortReading ReadHostPort(std::string_view authority, unsigned lowestPort) {
    HostPortReading reading;
    std::string_view host;
    std::string_view afterHost;
    if (authority.starts_with('[')) {
        reading.ipv6 = true;
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return Faulted(std::move(reading), HostPortFault::UnclosedIpv6);
        }
        host = authority.substr(1, close - 1);
        afterHost = authority.substr(close + 1);
        if (!afterHost.empty() && !afterHost.starts_with(':')) {
            return Faulted(std::move(reading), HostPortFault::AfterIpv6);
        }
    } else {
        // The last ':' parts the port, so that an IPv6 address without its brackets is named
        // as the host it was meant for, and refused as one.
        const std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    reading.portGiven = afterHost.starts_with(':');
    if (reading.ipv6) {
        if (!IsIpv6Literal(host)) {
            return Faulted(std::move(reading), HostPortFault::NotIpv6);
        }
        reading.host = std::string(host);
    } else {
        if (host.empty()) {
            return Faulted(std::move(reading), HostPortFault::MissingHost);
        }
        if (host.size() > kLongestHostName ||
            !std::all_of(host.begin(), host.end(), IsNameCharacter)) {
            return Faulted(std::move(reading), HostPortFault::HostCharacters);
        }
        HostReading typed = ReadHostAsTyped(host);
        if (!typed.ok) {
            reading.problem = std::move(typed.problem);
            return Faulted(std::move(reading), HostPortFault::HostAsTyped);
        }
        reading.host = std::move(typed.host);
    }
    if (!reading.portGiven) {
        return reading;
    }
    const std::string_view portText = afterHost.substr(1);
    if (portText.empty()) {
        return Faulted(std::move(reading), HostPortFault::EmptyPort);
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc{} || end != portText.data() + portText.size() || port < lowestPort ||
        port > 65535 || !std::all_of(portText.begin(), portText.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return Faulted(std::move(reading), HostPortFault::BadPort);
    }
    reading.port = static_cast<std::uint16_t>(port);
    return reading;
}

EndpointParse ParseEndpoint(std::string_view where, EndpointUse use) {
    if (where.starts_with(kTcpPrefix)) {
        return ParseNetwork(where, Scheme::Tcp, where.substr(kTcpPrefix.size()), use);
    }
    if (where.starts_with(kRfc2217Prefix)) {
        return ParseNetwork(where, Scheme::Rfc2217, where.substr(kRfc2217Prefix.size()), use);
    }
    if (where.starts_with(kModbusTcpPrefix)) {
        return ParseNetwork(where, Scheme::ModbusTcp, where.substr(kModbusTcpPrefix.size()), use);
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
    case Scheme::ModbusTcp:
        return std::string(kModbusTcpPrefix) + HostPort(endpoint);
    case Scheme::Device:
        break;
    }
    return endpoint.device;
}

} // namespace qv::transport
