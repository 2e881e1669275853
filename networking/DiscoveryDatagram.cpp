/*
 * Decodes one discovery datagram for its receiver. The source is checked before any byte is
 * parsed, then the first word must match the caller's magic before the second is handed over; a
 * failure at either stage leaves word_out untouched and puts the reason in report_out.
 */
#include "networking/DiscoveryDatagram.h"

#include "networking/LocalSubnets.h"
#include "networking/Networking.h"
#include "networking/Packet.h"

#include <algorithm>

namespace DiscoveryDatagram
{

bool readSecondWord(const unsigned char* data, size_t size, const IPAddress& source,
                    const LocalSubnets& subnets, uint32_t magic, const std::string& kind,
                    uint32_t& word_out, std::string& report_out)
{
    if (!subnets.contains(source))
    {
        report_out = "Discovery " + kind + " from " + source.toString() +
                     " ignored: not from a directly connected subnet.";
        return false;
    }
    Packet packet;
    // A datagram under 8 bytes makes one of the two reads throw, and the catch below turns that
    // into a report.
    packet.writeData(data, std::min(size, max_datagram_size));
    try
    {
        if (packet.readUInt32() != magic)
        {
            report_out = "UDPSocketExcep: Protocol error.";
            return false;
        }
        word_out = packet.readUInt32();
    }
    catch (NetworkingExcep& e)
    {
        report_out = "NetworkingExcep: " + e.what();
        return false;
    }
    return true;
}

} // namespace DiscoveryDatagram
