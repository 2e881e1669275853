#pragma once

#include "networking/IPAddress.h"

#include <cstdint>
#include <vector>

// The IPv4 subnets this host is directly connected to: one (network, mask) pair per address of
// each interface that is up. A limited broadcast is never routed, so a genuine discovery
// datagram always comes from one of these.
class LocalSubnets
{
public:
    struct Subnet
    {
        uint32_t network; // host byte order, masked
        uint32_t mask;    // host byte order
    };

    LocalSubnets() {}

    // The subnets of the interfaces as they are now; empty when the system cannot list them.
    static LocalSubnets ofInterfaces();

    // Adds address/prefix_length (0 to 32); used to build the list by hand.
    void add(const IPAddress& address, int prefix_length);

    // Whether an IPv4 address lies in one of the subnets. IPv6 addresses never do: discovery
    // speaks IPv4 only.
    bool contains(const IPAddress& address) const;

    const std::vector<Subnet>& getSubnets() const { return subnets; }

private:
    std::vector<Subnet> subnets;
};

// The interfaces' subnets as a long-running thread sees them: read again when older than
// max_age_s, so that addresses the host gains or loses while the thread runs are taken up.
class InterfaceSubnets
{
public:
    explicit InterfaceSubnets(double max_age_s_ = 2.0)
        : max_age_s(max_age_s_), read_time(0), read(false)
    {
    }

    // now_s: Clock::getMonotonicSeconds.
    const LocalSubnets& get(double now_s)
    {
        if (!read || now_s - read_time > max_age_s)
        {
            subnets = LocalSubnets::ofInterfaces();
            read_time = now_s;
            read = true;
        }
        return subnets;
    }

private:
    LocalSubnets subnets;
    double max_age_s;
    double read_time;
    bool read;
};
