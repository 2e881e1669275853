#pragma once

#include "networking/IPAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Packet;

class UDPSocketExcep
{
public:
    explicit UDPSocketExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// An IPv4 datagram socket, owned and used by one thread.
class UDPSocket
{
public:
    // Throws "Networking not inited or destroyed." while the process has no Networking instance,
    // "could not create a socket" when the system refuses one.
    UDPSocket();
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Binds to the port on every local IPv4 address; port 0 takes a free port, which
    // getBoundPort then reports. Throws "Error binding socket to port <port>: <error text>".
    void bindToPort(int port);
    int getBoundPort() const { return bound_port; }

    // A failure of the option is not reported.
    void enableBroadcast();

    // Throws "setBlocking() failed. Error code: <error text>".
    void setBlocking(bool blocking);

    // One datagram to the address and port. Throws "error while sending bytes over socket:
    // <error text>", or "error: could not get all bytes in one packet." when the system sent
    // only part of it.
    void sendPacket(const Packet& packet, const IPAddress& address, int port);
    void sendPacket(const void* data, size_t num_bytes, const IPAddress& address, int port);

    // Receives one datagram, cut to capacity bytes, and returns its length; 0 when the socket is
    // non-blocking and nothing is waiting. Throws "error while reading from socket.  Error code
    // == <error text>".
    size_t readPacket(void* buffer, size_t capacity, IPAddress& sender_out, int& sender_port_out);

private:
    int handle;
    uint16_t bound_port;
};
