#pragma once

#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

// Whether a UDP socket of the calling process's network namespace is bound to the IPv4 port,
// read from the kernel's socket table. Lets a test wait until a thread has bound its port.
inline bool udpPortIsBound(int port)
{
    std::ifstream in("/proc/self/net/udp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.rfind(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// Waits up to timeout_s for udpPortIsBound.
inline bool waitForUDPPort(int port, double timeout_s)
{
    for (double waited = 0; waited < timeout_s; waited += 0.01)
    {
        if (udpPortIsBound(port))
            return true;
        struct timespec ts = {0, 10000000};
        nanosleep(&ts, nullptr);
    }
    return udpPortIsBound(port);
}
