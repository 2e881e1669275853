/*
 * Wraps a system IPv4 datagram socket whose descriptor lives exactly as long as the object. The
 * constructor opens it, bindToPort gives it a local port, and packets then pass through sendPacket
 * and readPacket, which repeat a call interrupted by a signal. Failures that are reported leave as
 * UDPSocketExcep with the system's error text where there is one.
 */
#include "networking/UDPSocket.h"

#include "foundation/PlatformUtils.h"
#include "networking/Networking.h"
#include "networking/Packet.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

UDPSocket::UDPSocket() : handle(-1), bound_port(0)
{
    if (!Networking::isInited())
        throw UDPSocketExcep("Networking not inited or destroyed.");
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs this process starts.
    handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        throw UDPSocketExcep("could not create a socket");
}

UDPSocket::~UDPSocket()
{
    ::close(handle);
}

void UDPSocket::bindToPort(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The cast above keeps only 16 bits, so 65536 would become 0 and bind a free port; the range
    // test stops bind from being called at all.
    const bool in_range = port >= 0 && port <= 65535;
    if (!in_range || ::bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
    {
        // Without a bind call errno says nothing about this failure, so a port out of range gets
        // the text of EINVAL instead.
        const std::string text = in_range ? PlatformUtils::getLastErrorString()
                                          : PlatformUtils::getErrorStringForCode(EINVAL);
        throw UDPSocketExcep("Error binding socket to port " + std::to_string(port) + ": " + text);
    }
    // Asking the system for the bound address yields the real port when port 0 was requested.
    sockaddr_in bound = {};
    socklen_t len = sizeof(bound);
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        bound_port = ntohs(bound.sin_port);
    else
        bound_port = static_cast<uint16_t>(port);
}

void UDPSocket::enableBroadcast()
{
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

void UDPSocket::setBlocking(bool blocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the others survive.
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0 ||
        fcntl(handle, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0)
        throw UDPSocketExcep("setBlocking() failed. Error code: " +
                             PlatformUtils::getLastErrorString());
}

void UDPSocket::sendPacket(const Packet& packet, const IPAddress& address, int port)
{
    sendPacket(packet.data.data(), packet.data.size(), address, port);
}

void UDPSocket::sendPacket(const void* data, size_t num_bytes, const IPAddress& address, int port)
{
    // A port outside 16 bits would otherwise be cut to another port.
    if (port < 0 || port > 65535)
        throw UDPSocketExcep("error while sending bytes over socket: " +
                             PlatformUtils::getErrorStringForCode(EINVAL));
    sockaddr_storage a;
    const socklen_t len = address.fillInSockAddr(port, a);
    ssize_t n;
    do
        n = ::sendto(handle, data, num_bytes, 0, reinterpret_cast<const sockaddr*>(&a), len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw UDPSocketExcep("error while sending bytes over socket: " +
                             PlatformUtils::getLastErrorString());
    if (static_cast<size_t>(n) != num_bytes)
        throw UDPSocketExcep("error: could not get all bytes in one packet.");
}

size_t UDPSocket::readPacket(void* buffer, size_t capacity, IPAddress& sender_out,
                             int& sender_port_out)
{
    sockaddr_storage from = {};
    socklen_t len = sizeof(from);
    ssize_t n;
    do
        n = ::recvfrom(handle, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        // The sender outputs stay untouched here. An empty datagram also returns 0, but sets them.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        throw UDPSocketExcep("error while reading from socket.  Error code == " +
                             PlatformUtils::getLastErrorString());
    }
    sender_out = IPAddress(reinterpret_cast<const sockaddr&>(from));
    sender_port_out = Networking::getPortFromSockAddr(reinterpret_cast<const sockaddr&>(from));
    return static_cast<size_t>(n);
}
