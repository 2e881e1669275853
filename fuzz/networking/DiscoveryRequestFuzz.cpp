// The master's handling of discovery datagrams from anyone, as a sequence through one listener
// (whose per-source limit carries over). Whatever arrives, an answer goes only to the source,
// only to a slave's answer port 7100 to 7109, holds exactly the answer's two words and comes at
// most once a second per source; every refused datagram gives one report line.
//
// Input: records of [1 byte length][4 bytes IPv4 source][1 byte time step, tenths of a second]
// [length bytes datagram].

#include "networking/DiscoveryPacketListener.h"
#include "networking/IPAddress.h"
#include "networking/LocalSubnets.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DiscoveryPacketListener listener(7777, nullptr);
    LocalSubnets subnets;
    subnets.add(IPAddress("10.213.0.1"), 24);
    subnets.add(IPAddress("127.0.0.1"), 8);
    std::map<IPAddress, double> last_answer;

    double now = 0;
    size_t pos = 0;
    while (pos + 6 <= size)
    {
        const size_t length = std::min<size_t>(data[pos], size - pos - 6);
        sockaddr_in source_record = {};
        source_record.sin_family = AF_INET;
        std::memcpy(&source_record.sin_addr, data + pos + 1, 4);
        const IPAddress source(reinterpret_cast<const sockaddr&>(source_record));
        now += data[pos + 5] * 0.1;
        const uint8_t* datagram = data + pos + 6;
        pos += 6 + length;

        const DiscoveryPacketListener::Outcome out =
            listener.handleDatagram(datagram, length, source, subnets, now);
        if (out.answer)
        {
            const auto last = last_answer.find(source);
            if (out.port < 7100 || out.port > 7109 || out.address != source ||
                out.packet.data.size() != 8 || !out.report.empty() || out.console_line.empty() ||
                (last != last_answer.end() && now - last->second < 1.0))
                std::abort();
            last_answer[source] = now;
        }
        else if (out.report.empty() || !out.console_line.empty())
            std::abort();
    }
    return 0;
}
