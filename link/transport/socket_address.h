#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace qv::transport {

// One address of a server, as connect() takes it.
struct SocketAddress {
    sockaddr_storage address{};
    socklen_t size = 0;

    int family() const { return address.ss_family; }
};

// The address and port as a message names them: "192.0.2.7:4001", "[2001:db8::7]:4001" (with
// "%ZONE" for a link-local address's interface).
std::string AddressText(const SocketAddress& address);

// An IPv4 or IPv6 address given as text (an IPv6 one without brackets) and a port, put into
// `address`; false when the text is not an address in the standard form.
bool MakeSocketAddress(const std::string& host, std::uint16_t port, SocketAddress& address);

} // namespace qv::transport
