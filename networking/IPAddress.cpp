/*
 * Converts addresses between text, socket records and a version with 16 raw bytes. Each
 * constructor clears all 16 bytes before filling them, because equality and ordering compare the
 * whole array, even for IPv4 where only four bytes carry the address. Bytes stay in network order
 * throughout, so they are copied without swapping; only ports are converted.
 */
#include "networking/IPAddress.h"

#include <arpa/inet.h>

#include <cstring>

IPAddress::IPAddress() : version(Version_4)
{
    std::memset(address, 0, sizeof(address));
}

IPAddress::IPAddress(const sockaddr& sock_addr)
{
    std::memset(address, 0, sizeof(address));
    if (sock_addr.sa_family == AF_INET)
    {
        version = Version_4;
        std::memcpy(address, &reinterpret_cast<const sockaddr_in&>(sock_addr).sin_addr, 4);
    }
    else
    {
        version = Version_6;
        // Only an AF_INET6 record is as long as a sockaddr_in6; reading any other as one could
        // run past its end.
        if (sock_addr.sa_family == AF_INET6)
            std::memcpy(address, &reinterpret_cast<const sockaddr_in6&>(sock_addr).sin6_addr, 16);
    }
}

IPAddress::IPAddress(const std::string& text)
{
    std::memset(address, 0, sizeof(address));
    const bool ipv6 = text.find(':') != std::string::npos;
    version = ipv6 ? Version_6 : Version_4;
    if (text.find('\0') != std::string::npos ||
        inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), address) != 1)
        throw MalformedIPStringExcep("Failed to parse IP address string '" + text + "'");
}

std::string IPAddress::toString() const
{
    char buf[INET6_ADDRSTRLEN];
    if (!inet_ntop(version == Version_4 ? AF_INET : AF_INET6, address, buf, sizeof(buf)))
        return "[Error]";
    return buf;
}

std::string IPAddress::toStringWithPort(int port) const
{
    // The brackets keep the port's colon apart from those of the address, in the form
    // parseHostAndPort splits again.
    if (version == Version_6)
        return "[" + toString() + "]:" + std::to_string(port);
    return toString() + ":" + std::to_string(port);
}

socklen_t IPAddress::fillInSockAddr(int port, sockaddr_storage& sock_addr_out) const
{
    std::memset(&sock_addr_out, 0, sizeof(sock_addr_out));
    if (version == Version_4)
    {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(sock_addr_out);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a.sin_addr, address, 4);
        // The length is that of the record for this family, not of the larger sockaddr_storage.
        return sizeof(sockaddr_in);
    }
    sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(sock_addr_out);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a.sin6_addr, address, 16);
    return sizeof(sockaddr_in6);
}

void IPAddress::fillInIPv6SockAddr(int port, sockaddr_in6& sock_addr_out) const
{
    std::memset(&sock_addr_out, 0, sizeof(sock_addr_out));
    sock_addr_out.sin6_family = AF_INET6;
    sock_addr_out.sin6_port = htons(static_cast<uint16_t>(port));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&sock_addr_out.sin6_addr);
    if (version == Version_4)
    {
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        std::memcpy(bytes + 12, address, 4);
    }
    else
        std::memcpy(bytes, address, 16);
}

bool IPAddress::operator==(const IPAddress& other) const
{
    // An IPv4 address and its IPv4-mapped IPv6 form differ in version and so are unequal.
    return version == other.version && std::memcmp(address, other.address, 16) == 0;
}

bool IPAddress::operator<(const IPAddress& other) const
{
    if (version != other.version)
        return version < other.version;
    return std::memcmp(address, other.address, 16) < 0;
}
