#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::transport {

// How a line is reached.
enum class Scheme {
    Device,  // a serial device on this machine, by its path
    Tcp,     // tcp://HOST:PORT: the line's bytes unchanged over a TCP connection (a serial
             // server in "TCP server" or transparent mode); the far line's rate is set on it
    Rfc2217, // rfc2217://HOST:PORT: Telnet with the COM-PORT-OPTION, which also sets the far
             // line's rate and framing
    ModbusTcp, // modbus-tcp://HOST[:PORT]: a MODBUS TCP gateway (port 502 unless named), which
               // carries requests and replies, not the line's bytes; its bus runs at the rate it
               // was set to there
};

// What the user named a line by, taken apart. Host is without the brackets of an IPv6 literal.
struct Endpoint {
    Scheme scheme = Scheme::Device;
    std::string device; // Device only
    std::string host;   // Tcp and Rfc2217
    std::uint16_t port = 0;
};

// What a URL names: a line to connect to, or where a server of the line listens (the simulator's
// --listen). A listener may ask for port 0, any free port, and is never a device.
enum class EndpointUse { Connect, Listen };

struct EndpointParse {
    bool ok = false;
    Endpoint endpoint;
    std::string problem; // why it is refused, naming what was given
};

// A device path, or tcp://HOST:PORT, or rfc2217://HOST:PORT, or modbus-tcp://HOST[:PORT]. HOST is a name, an IPv4 address
// or an IPv6 literal in brackets ([::1]); PORT 1 to 65535. Anything else that looks like a URL
// (an unknown scheme, a missing or bad port, a path or query after the port, characters that
// belong to no host name) is refused whole rather than guessed at: a host name is handed to the
// resolver and shown in messages, so only what a host name may hold gets through. A HOST the
// resolver would read as an IPv4 address is read as a person reads it: four decimal numbers
// from 0 to 255, a zero-padded part taken as the decimal it shows (192.168.001.010 is
// 192.168.1.10, where the resolver reads 010 as octal 8), the host given back in that form; the
// forms a person reads differently (fewer parts as in 127.1, hexadecimal parts, a lone number,
// a part above 255) are refused, saying why. A host with letters in it is a name.
// For EndpointUse::Listen only the URLs are taken, and PORT may be 0.
EndpointParse ParseEndpoint(std::string_view where, EndpointUse use = EndpointUse::Connect);

// An IPv6 literal as it stands between a URL's brackets: an address the system reads as IPv6
// (hexadecimal groups, '::', an embedded IPv4 part), and a zone after '%' (an interface name:
// letters, digits, '.', '-', '_').
bool IsIpv6Literal(std::string_view text);

// A host name or IPv4 address (an IPv6 literal without its brackets goes past unread) as a
// person reads it, for every URL that hands a host to the resolver: a host the resolver would
// read as an IPv4 address must be four decimal numbers from 0 to 255 and comes back in that
// form, zero padding gone (192.168.001.010 is 192.168.1.10); the forms a person reads
// differently are refused, `problem` saying why. Any other host comes back as it is.
struct HostReading {
    bool ok = false;
    std::string host;
    std::string problem;
};
HostReading ReadHostAsTyped(std::string_view host);

// A URL's HOST[:PORT] taken apart by the one rule every URL of the tool follows (the line's and
// the MQTT broker's): HOST an IPv6 literal in brackets, or a name or IPv4 address of letters,
// digits, '.', '-' and '_' no longer than DNS carries, read as ReadHostAsTyped reads it; PORT a
// whole number from `lowestPort` to 65535, digits only. The first fault found is named; each
// URL says it in its own words.
enum class HostPortFault {
    None,
    UnclosedIpv6,   // '[' without ']'
    NotIpv6,        // brackets around what is no IPv6 address
    AfterIpv6,      // something other than ":PORT" after the ']'
    MissingHost,    // nothing before the port
    HostCharacters, // a character no host name has, or too long a name
    HostAsTyped,    // an IPv4 address a person reads otherwise (ReadHostAsTyped's problem)
    EmptyPort,      // a ':' and nothing after it
    BadPort,        // not a whole number in range
};
struct HostPortReading {
    HostPortFault fault = HostPortFault::None;
    std::string host;                  // without brackets, zero padding gone
    bool ipv6 = false;                 // the host stood in brackets
    bool portGiven = false;            // a ':' stood after the host
    std::optional<std::uint16_t> port; // when given and good
    std::string problem;               // HostAsTyped: why
};
HostPortReading ReadHostPort(std::string_view authority, unsigned lowestPort);

// HOST:PORT as a user writes it again ([::1]:4001 for an IPv6 literal).
std::string HostPort(const Endpoint& endpoint);

// The whole name again: the device's path, or the URL (tcp://[::1]:4001).
std::string EndpointText(const Endpoint& endpoint);

} // namespace qv::transport
