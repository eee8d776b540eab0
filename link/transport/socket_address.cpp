/*
 * Turns IPv4 and IPv6 socket addresses into text and numeric text into socket addresses, without
 * looking up names, so a host name gives false and is the caller's to resolve.
 */
#include "socket_address.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

namespace qv::transport {

std::string AddressText(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family() == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address.address);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    if (address.family() == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address.address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        std::string host = text;
        char zone[IF_NAMESIZE] = {};
        // An index whose interface is gone has no name; the address is then given without a zone.
        if (a.sin6_scope_id != 0 && ::if_indextoname(a.sin6_scope_id, zone) != nullptr) {
            host += std::string("%") + zone;
        }
        return "[" + host + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    // Neither family, as in a SocketAddress still empty.
    return {};
}

bool MakeSocketAddress(const std::string& host, std::uint16_t port, SocketAddress& address) {
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.address);
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        address.size = sizeof v4;
        return true;
    }
    // Both views share one storage, so it is cleared again before the IPv6 try.
    address = {};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.address);
    // inet_pton takes no zone, so "fe80::1%eth0" ends in false.
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        address.size = sizeof v6;
        return true;
    }
    address = {};
    return false;
}

} // namespace qv::transport
