#pragma once

#include "networking/IPAddress.h"

#include <sys/socket.h>

#include <string>
#include <vector>

class NetworkingExcep
{
public:
    explicit NetworkingExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The process-wide networking object. It holds no data; its existence is the precondition of
// every connecting TCP socket and every UDP socket, so that nothing touches the network before
// the process has started its services or after it has shut them down.
//
// The instance is made and destroyed by the process's start-up and shut-down (and by tests);
// those run while no network thread exists, which is what makes the plain reference that
// getInstance returns safe to use.
class Networking
{
public:
    // Makes the instance; does nothing when it exists already.
    static void createInstance();
    // Destroys the instance and clears the pointer; does nothing when there is none.
    static void destroyInstance();
    static bool isInited();
    // The instance; throws NetworkingExcep "Networking not inited or destroyed." when there is
    // none.
    static Networking& getInstance();

    // The addresses of a host name or address text, in the resolver's order, for TCP stream
    // sockets of any address family. Throws NetworkingExcep
    // "Failed to resolve hostname '<host>': <the resolver's text>".
    std::vector<IPAddress> doDNSLookup(const std::string& host_name);

    // Throws NetworkingExcep "gethostname failed: <error text>".
    std::string getHostName();

    // The port of an AF_INET or AF_INET6 record in host order; 0 for any other family.
    static int getPortFromSockAddr(const sockaddr& sock_addr);

private:
    Networking() {}
    Networking(const Networking&) = delete;
    Networking& operator=(const Networking&) = delete;
};
