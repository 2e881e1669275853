#pragma once

#include "networking/IPAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

class LocalSubnets;

// The two datagrams of master discovery, each two 32-bit words, most significant byte first:
// the request (request_magic, the slave's answer port) and the answer (answer_magic, the
// master's TCP port). Receivers read at most max_datagram_size bytes and only the two words.
namespace DiscoveryDatagram
{

constexpr uint32_t request_magic = 1337;
constexpr uint32_t answer_magic = 1234;
constexpr size_t max_datagram_size = 1024;

// Reads the second word of a datagram that comes from one of the subnets and starts with magic.
// Otherwise returns false with the report line: "Discovery <kind> from <source> ignored: not
// from a directly connected subnet.", "UDPSocketExcep: Protocol error." or
// "NetworkingExcep: read past end of packet.".
bool readSecondWord(const unsigned char* data, size_t size, const IPAddress& source,
                    const LocalSubnets& subnets, uint32_t magic, const std::string& kind,
                    uint32_t& word_out, std::string& report_out);

} // namespace DiscoveryDatagram
