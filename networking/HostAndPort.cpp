/*
 * Splits an address text by its colons: brackets are looked for first, then two or more colons
 * mark a bare IPv6 address, and what remains is a host with an optional port. Both outputs are
 * reset first, so every early return leaves defined values.
 */
#include "networking/HostAndPort.h"

#include <climits>

namespace
{

// Reads an optional sign and decimal digits from the start of s; 0 when no digit follows the
// sign. Saturates instead of overflowing.
int readPortText(const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    {
        value = value * 10 + (s[i] - '0');
        // Held at one past INT_MAX, the magnitude of INT_MIN, so the next multiplication by ten
        // can't overflow however many digits follow.
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1;
    }
    if (negative)
        return value > (long long)INT_MAX ? INT_MIN : -(int)value;
    return value > INT_MAX ? INT_MAX : (int)value;
}

} // namespace

void parseHostAndPort(const std::string& text, std::string& host_out, int& port_out)
{
    host_out.clear();
    port_out = 0;

    if (!text.empty() && text[0] == '[')
    {
        const size_t close = text.find(']', 1);
        if (close == std::string::npos)
            return;
        host_out = text.substr(1, close - 1);
        // "[::1]:7100" gives "::1" and 7100. With nothing after the colon, substr starts at the
        // end of the text and yields an empty string, hence port 0.
        if (close + 1 < text.size() && text[close + 1] == ':')
            port_out = readPortText(text.substr(close + 2));
        return;
    }

    const size_t first_colon = text.find(':');
    const bool two_colons =
        first_colon != std::string::npos && text.find(':', first_colon + 1) != std::string::npos;
    if (two_colons)
    {
        host_out = text;
        return;
    }
    if (first_colon == std::string::npos)
    {
        host_out = text;
        return;
    }
    host_out = text.substr(0, first_colon);
    port_out = readPortText(text.substr(first_colon + 1));
}

void parseHostAndPortOrDefault(const std::string& text, int default_port, std::string& host_out,
                               int& port_out)
{
    parseHostAndPort(text, host_out, port_out);
    // An explicit "host:0" gets the default too, since 0 also stands for no port.
    if (port_out == 0)
        port_out = default_port;
}
