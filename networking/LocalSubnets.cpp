/*
 * Builds a list of IPv4 subnets, from the system's interfaces or by hand, and tests addresses
 * against it. Both routes store the network already masked and in host byte order, so the test is
 * one AND and one compare per entry.
 */
#include "networking/LocalSubnets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace
{

// Copies four raw bytes, so callers check isIPv4 first.
uint32_t hostOrderIPv4(const IPAddress& address)
{
    uint32_t network_order;
    std::memcpy(&network_order, address.getBytes(), 4);
    return ntohl(network_order);
}

} // namespace

LocalSubnets LocalSubnets::ofInterfaces()
{
    LocalSubnets result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* i = list; i; i = i->ifa_next)
    {
        // An interface can have no address, so the null tests must precede the read of sa_family.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET ||
            !(i->ifa_flags & IFF_UP))
            continue;
        const uint32_t address =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        result.subnets.push_back(Subnet{address & mask, mask});
    }
    freeifaddrs(list);
    return result;
}

void LocalSubnets::add(const IPAddress& address, int prefix_length)
{
    if (!address.isIPv4() || prefix_length < 0 || prefix_length > 32)
        return;
    // Prefix 24 shifts by 8, giving 0xFFFFFF00; prefix 0 is split off because shifting 32 bits by
    // 32 is undefined.
    const uint32_t mask = prefix_length == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix_length);
    subnets.push_back(Subnet{hostOrderIPv4(address) & mask, mask});
}

bool LocalSubnets::contains(const IPAddress& address) const
{
    if (!address.isIPv4())
        return false;
    const uint32_t a = hostOrderIPv4(address);
    // A zero mask matches every IPv4 address; an empty list matches none.
    for (const Subnet& s : subnets)
        if ((a & s.mask) == s.network)
            return true;
    return false;
}
