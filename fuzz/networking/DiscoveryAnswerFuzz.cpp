// The slave's handling of discovery answers from anyone: a datagram becomes a master only when
// it comes from a directly connected subnet and names a TCP port; anything else is one report
// line and no message.
//
// Input: [4 bytes IPv4 source][datagram].

#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/IPAddress.h"
#include "networking/LocalSubnets.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    LocalSubnets subnets;
    subnets.add(IPAddress("10.213.0.1"), 24);
    sockaddr_in source_record = {};
    source_record.sin_family = AF_INET;
    std::memcpy(&source_record.sin_addr, data, 4);
    const IPAddress source(reinterpret_cast<const sockaddr&>(source_record));

    const ClientDiscoveryPacketSender::Outcome out =
        ClientDiscoveryPacketSender::handleDatagram(data + 4, size - 4, source, subnets);
    if (out.message.nonNull())
    {
        if (!out.report.empty() || out.message->getPort() < 1 || out.message->getPort() > 65535 ||
            out.message->getAddress() != source.toString() || !subnets.contains(source))
            std::abort();
    }
    else if (out.report.empty())
        std::abort();
    return 0;
}
