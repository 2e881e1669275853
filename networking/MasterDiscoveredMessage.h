#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// A master answered a discovery request: its address (IPAddress::toString form, no port) and
// the TCP port on which it takes slaves. Answers the base class's name.
class MasterDiscoveredMessage : public ThreadMessage
{
public:
    MasterDiscoveredMessage(const std::string& address_, int port_) : address(address_), port(port_)
    {
    }
    ~MasterDiscoveredMessage() override {}

    const std::string& getAddress() const { return address; }
    int getPort() const { return port; }

private:
    const std::string address;
    const int port;
};
