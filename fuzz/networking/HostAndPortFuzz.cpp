// Host and address texts from the command line, settings and peers: splitting host and port
// never fails, and an address text either parses, printing as a text that parses back to the
// same address, or fails with MalformedIPStringExcep.

#include "networking/HostAndPort.h"
#include "networking/IPAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string host;
    int port = 0;
    parseHostAndPort(text, host, port);
    if (host.size() > text.size())
        std::abort();
    parseHostAndPortOrDefault(text, 7777, host, port);
    if (port == 0)
        std::abort();

    for (const std::string& candidate : {text, host})
    {
        try
        {
            const IPAddress a(candidate);
            const std::string printed = a.toString();
            if (IPAddress(printed) != a)
                std::abort();
            const std::string with_port = a.toStringWithPort(port);
            if (with_port.find(printed) == std::string::npos)
                std::abort();
        }
        catch (const MalformedIPStringExcep&)
        {
        }
    }
    return 0;
}
