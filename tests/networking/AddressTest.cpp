/*
 * Checks the text and binary forms of network addresses, from splitting host and port to name
 * lookup. Splitting never reports an error: it yields an empty host or port 0. The IPAddress
 * constructor throws on text it cannot parse, but turns a socket record of a foreign family into
 * "::". Lookups go through the Networking singleton, which works only while an instance exists.
 */
#include "networking/HostAndPort.h"
#include "networking/IPAddress.h"
#include "networking/Networking.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>

namespace
{

struct HostPortCase
{
    std::string text;
    std::string host;
    int port;
};

TEST(HostAndPortTest, SplitsHostAndPortTexts)
{
    // A single colon separates the port, while several without brackets mean a bare IPv6 address,
    // so "fe80::1" keeps its last group. A bracket that is never closed gives an empty host. The
    // port is read up to the first character that is no digit, so "7000abc" gives 7000 and "x7"
    // gives 0, and values beyond int are clamped to its limits. The sign is kept, so callers can
    // receive a negative port.
    const HostPortCase cases[] = {
        {"render-master", "render-master", 0},
        {"render-master:7000", "render-master", 7000},
        {"[::1]:7000", "::1", 7000},
        {"[::1]", "::1", 0},
        {"[fe80::1]x", "fe80::1", 0},
        {"fe80::1", "fe80::1", 0},
        {"::1", "::1", 0},
        {"[::1", "", 0},
        {"[", "", 0},
        {"", "", 0},
        {"10.0.0.1:", "10.0.0.1", 0},
        {"10.0.0.1:x7", "10.0.0.1", 0},
        {"10.0.0.1:7000abc", "10.0.0.1", 7000},
        {"10.0.0.1:+80", "10.0.0.1", 80},
        {"10.0.0.1:-5", "10.0.0.1", -5},
        {"host:99999999999999999999", "host", INT_MAX},
        {"host:-99999999999999999999", "host", INT_MIN},
        {"[::1]:-", "::1", 0},
    };
    for (const HostPortCase& c : cases)
    {
        // Starting values that no case expects, so an output the function failed to write would
        // show up.
        std::string host = "unset";
        int port = -12345;
        parseHostAndPort(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(HostAndPortTest, DefaultReplacesOnlyAMissingPort)
{
    // The split reports a missing port as 0, so a written "host:0" cannot be told from "host" and
    // gets the default as well.
    const HostPortCase cases[] = {
        {"render-master", "render-master", 7777},
        {"render-master:7000", "render-master", 7000},
        {"[::1]:7000", "::1", 7000},
        {"fe80::1", "fe80::1", 7777},
        {"[", "", 7777},
        {"host:0", "host", 7777},
    };
    for (const HostPortCase& c : cases)
    {
        std::string host;
        int port = -1;
        parseHostAndPortOrDefault(c.text, 7777, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

struct AddressCase
{
    std::string text;
    std::string error; // "" when the text parses
    // The defaults let a row for a malformed text stop after its error.
    int version = 0;
    std::string to_string = "";
    std::string with_port_7777 = "";
};

TEST(IPAddressTest, ParsesAndPrintsAddressTexts)
{
    // Printing gives the shortest IPv6 form, so "fe80::0:1" comes back as "fe80::1", and brackets
    // appear only when a port follows. An IPv4-mapped address stays version 6. The last text has a
    // NUL after a valid address; its explicit length of 13 keeps the tail, so a parser that
    // stopped at the NUL would wrongly accept it.
    const AddressCase cases[] = {
        {"::1", "", IPAddress::Version_6, "::1", "[::1]:7777"},
        {"10.0.0.1", "", IPAddress::Version_4, "10.0.0.1", "10.0.0.1:7777"},
        {"fe80::0:1", "", IPAddress::Version_6, "fe80::1", "[fe80::1]:7777"},
        {"::ffff:127.0.0.1", "", IPAddress::Version_6, "::ffff:127.0.0.1",
         "[::ffff:127.0.0.1]:7777"},
        {"localhost", "MalformedIPStringExcep: Failed to parse IP address string 'localhost'"},
        {"10.0.0", "MalformedIPStringExcep: Failed to parse IP address string '10.0.0'"},
        {"10.0.0.256", "MalformedIPStringExcep: Failed to parse IP address string '10.0.0.256'"},
        {":::", "MalformedIPStringExcep: Failed to parse IP address string ':::'"},
        {"", "MalformedIPStringExcep: Failed to parse IP address string ''"},
        {std::string("10.0.0.1\0junk", 13),
         "MalformedIPStringExcep: Failed to parse IP address string '" +
             std::string("10.0.0.1\0junk", 13) + "'"},
    };
    for (const AddressCase& c : cases)
    {
        if (!c.error.empty())
        {
            EXPECT_EQ(errorOf([&] { IPAddress a(c.text); }), c.error);
            continue;
        }
        const IPAddress a(c.text);
        EXPECT_EQ(a.getVersion(), c.version) << c.text;
        EXPECT_EQ(a.toString(), c.to_string) << c.text;
        EXPECT_EQ(a.toStringWithPort(7777), c.with_port_7777) << c.text;
    }
}

TEST(IPAddressTest, SocketAddressRecordsRoundTrip)
{
    const IPAddress v4("192.168.1.20");
    sockaddr_storage record;
    // The result is the length of the record for that family, 16 or 28 bytes on Linux, not the
    // size of the larger sockaddr_storage.
    ASSERT_EQ(v4.fillInSockAddr(7100, record), sizeof(sockaddr_in));
    const sockaddr_in& in4 = reinterpret_cast<const sockaddr_in&>(record);
    EXPECT_EQ(in4.sin_family, AF_INET);
    // Ports are stored in network byte order, so the raw field has to be converted before
    // comparing.
    EXPECT_EQ(ntohs(in4.sin_port), 7100);
    EXPECT_EQ(IPAddress(reinterpret_cast<const sockaddr&>(record)), v4);
    EXPECT_EQ(Networking::getPortFromSockAddr(reinterpret_cast<const sockaddr&>(record)), 7100);

    const IPAddress v6("2001:db8::7");
    ASSERT_EQ(v6.fillInSockAddr(7777, record), sizeof(sockaddr_in6));
    EXPECT_EQ(record.ss_family, AF_INET6);
    EXPECT_EQ(IPAddress(reinterpret_cast<const sockaddr&>(record)), v6);
    EXPECT_EQ(Networking::getPortFromSockAddr(reinterpret_cast<const sockaddr&>(record)), 7777);

    // The IPv6 record of an IPv4 address is its IPv4-mapped form.
    sockaddr_in6 mapped;
    v4.fillInIPv6SockAddr(7777, mapped);
    EXPECT_EQ(mapped.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(mapped.sin6_port), 7777);
    // Ten zero bytes, two of 0xFF, then the four bytes of 192.168.1.20. Reading this record back
    // gives a version 6 address, not the original IPv4 one.
    const unsigned char expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20};
    EXPECT_EQ(std::memcmp(&mapped.sin6_addr, expected, 16), 0);
    EXPECT_EQ(IPAddress(reinterpret_cast<const sockaddr&>(mapped)).toString(),
              "::ffff:192.168.1.20");
    // An address that is already IPv6 goes in unmapped, so it survives the round trip.
    v6.fillInIPv6SockAddr(1, mapped);
    EXPECT_EQ(IPAddress(reinterpret_cast<const sockaddr&>(mapped)), v6);

    // A record of another family holds no address of either kind.
    sockaddr other = {};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(IPAddress(other).toString(), "::");
    EXPECT_EQ(Networking::getPortFromSockAddr(other), 0);
}

TEST(NetworkingTest, ResolvesOnlyWhileTheInstanceExists)
{
    // Clears any instance left by earlier tests in the process, so that the first checks see none.
    Networking::destroyInstance();
    EXPECT_FALSE(Networking::isInited());
    EXPECT_EQ(errorOf([] { Networking::getInstance(); }),
              "NetworkingExcep: Networking not inited or destroyed.");

    {
        // Lives until the end of this block; its destruction is what makes isInited() false again
        // below.
        NetworkingInstance networking;
        EXPECT_TRUE(Networking::isInited());
        // Address texts resolve without asking any name server.
        const std::vector<IPAddress> v4 = Networking::getInstance().doDNSLookup("127.0.0.1");
        ASSERT_EQ(v4.size(), 1u);
        EXPECT_EQ(v4[0].toString(), "127.0.0.1");
        const std::vector<IPAddress> v6 = Networking::getInstance().doDNSLookup("::1");
        ASSERT_EQ(v6.size(), 1u);
        EXPECT_EQ(v6[0].toString(), "::1");
        // The explicit length keeps the NUL inside the name. A C resolver call would see just "a",
        // so the test expects a refusal that quotes all three characters.
        EXPECT_EQ(errorOf([] { Networking::getInstance().doDNSLookup(std::string("a\0b", 3)); }),
                  "NetworkingExcep: Failed to resolve hostname '" + std::string("a\0b", 3) +
                      "': Name or service not known");
        // The name depends on the machine, so the test can only ask that there is one.
        EXPECT_FALSE(Networking::getInstance().getHostName().empty());
    }
    EXPECT_FALSE(Networking::isInited());
}

} // namespace
