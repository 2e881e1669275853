#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

class MalformedIPStringExcep
{
public:
    explicit MalformedIPStringExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// An IPv4 or IPv6 address. An IPv4 address keeps its 4 bytes, in network order, at the start of
// the 16; the rest are zero, so that two equal addresses compare equal byte for byte.
class IPAddress
{
public:
    enum Version
    {
        Version_4 = 0,
        Version_6 = 1
    };

    // 0.0.0.0.
    IPAddress();

    // An AF_INET record gives an IPv4 address and an AF_INET6 record an IPv6 one (an IPv4 peer of
    // a dual-stack socket stays in its IPv4-mapped IPv6 form). A record of any other family
    // reads as the IPv6 address "::": it holds no address of either kind.
    explicit IPAddress(const sockaddr& sock_addr);

    // Text holding a ':' is read as IPv6, any other as dotted IPv4. Throws MalformedIPStringExcep
    // for anything the platform's conversion refuses, and for text with a NUL character in it
    // (which the conversion would otherwise read only up to the NUL).
    explicit IPAddress(const std::string& text);

    int getVersion() const { return version; }
    bool isIPv4() const { return version == Version_4; }
    const unsigned char* getBytes() const { return address; }

    // The platform's presentation form; "[Error]" if it cannot make one.
    std::string toString() const;

    // "[" + text + "]:" + port for IPv6, text + ":" + port for IPv4.
    std::string toStringWithPort(int port) const;

    // An AF_INET record for an IPv4 address, an AF_INET6 record for an IPv6 one, each with the
    // port in network order. Returns the length of the record written.
    socklen_t fillInSockAddr(int port, sockaddr_storage& sock_addr_out) const;

    // Always an AF_INET6 record: an IPv4 address becomes its IPv4-mapped form ::ffff:a.b.c.d, so
    // that one dual-stack socket reaches peers of both versions.
    void fillInIPv6SockAddr(int port, sockaddr_in6& sock_addr_out) const;

    bool operator==(const IPAddress& other) const;
    bool operator!=(const IPAddress& other) const { return !(*this == other); }
    bool operator<(const IPAddress& other) const;

private:
    unsigned char address[16];
    int version;
};
