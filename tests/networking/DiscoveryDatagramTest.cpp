/*
 * Checks how discovery datagrams are judged, by handing bytes, a source address and, for the
 * listener, a time straight to the handlers, so that no datagram has to be sent and no clock
 * waited for. The tables run over requests to the listener and answers to the sender, each row
 * giving the expected outcome and the exact report. The listener remembers whom it answered, so
 * its rows share one object and depend on their order. Two further tests cover what the handlers
 * rest on: the byte order of packets and the membership of subnets.
 */
#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/DiscoveryPacketListener.h"
#include "networking/LocalSubnets.h"
#include "networking/Networking.h"
#include "networking/Packet.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

typedef std::vector<unsigned char> Bytes;

// Builds a datagram of 32-bit words, filled up to pad_to bytes with 0xEE so that a handler which
// took the tail for data would show it. A pad_to below the words' own size cuts nothing: one word
// stays 4 bytes with the default of 0.
Bytes words(std::initializer_list<uint32_t> values, size_t pad_to = 0)
{
    Packet p;
    for (uint32_t v : values)
        p.writeUInt32(v);
    p.data.resize(std::max(p.data.size(), pad_to), 0xEE);
    return p.data;
}

LocalSubnets testSubnets()
{
    LocalSubnets s;
    s.add(IPAddress("127.0.0.1"), 8);
    s.add(IPAddress("10.213.0.7"), 24);
    return s;
}

// One request and what must come of it. In the table either console_line or report is filled, as a
// request is answered or refused, and the other has to stay empty.
struct RequestCase
{
    std::string name;
    Bytes datagram;
    std::string source;
    double now_s;
    int answer_port; // 0: no answer
    std::string console_line;
    std::string report;
};

TEST(DiscoveryDatagramTest, TheListenerAnswersOnlyGenuineRequests)
{
    const std::string got = "Got discovery packet from ";
    const RequestCase cases[] = {
        {"a request", words({1337, 7100}), "10.213.0.2", 0.0, 7100,
         got + "10.213.0.2:7100, replying...", ""},
        {"4 bytes", words({1337}), "10.213.0.3", 0.1, 0, "",
         "NetworkingExcep: read past end of packet."},
        {"nothing", {}, "10.213.0.3", 0.1, 0, "", "NetworkingExcep: read past end of packet."},
        {"3 bytes",
         {0, 0, 5},
         "10.213.0.3",
         0.1,
         0,
         "",
         "NetworkingExcep: read past end of packet."},
        {"the answer's magic", words({1234, 7100}), "10.213.0.3", 0.2, 0, "",
         "UDPSocketExcep: Protocol error."},
        {"2000 bytes", words({1337, 7101}, 2000), "10.213.0.3", 0.3, 7101,
         got + "10.213.0.3:7101, replying...", ""},
        {"answer port 7105", words({1337, 7105}), "10.213.0.4", 0.4, 7105,
         got + "10.213.0.4:7105, replying...", ""},
        {"answer port 7109", words({1337, 7109}), "127.0.0.1", 0.4, 7109,
         got + "127.0.0.1:7109, replying...", ""},
        {"answer port 80", words({1337, 80}), "10.213.0.5", 0.5, 0, "",
         "Discovery request from 10.213.0.5 ignored: answer port 80 is not one of 7100 to 7109."},
        {"answer port 7110", words({1337, 7110}), "10.213.0.5", 0.5, 0, "",
         "Discovery request from 10.213.0.5 ignored: answer port 7110 is not one of 7100 to "
         "7109."},
        {"answer port 7099", words({1337, 7099}), "10.213.0.5", 0.5, 0, "",
         "Discovery request from 10.213.0.5 ignored: answer port 7099 is not one of 7100 to "
         "7109."},
        {"answer port 2^32 - 1", words({1337, 0xFFFFFFFFu}), "10.213.0.5", 0.5, 0, "",
         "Discovery request from 10.213.0.5 ignored: answer port 4294967295 is not one of 7100 "
         "to 7109."},
        {"answer port 7100 + 2^16", words({1337, 7100 + 65536}), "10.213.0.5", 0.5, 0, "",
         "Discovery request from 10.213.0.5 ignored: answer port 72636 is not one of 7100 to "
         "7109."},
        {"another subnet", words({1337, 7100}), "192.168.7.7", 0.6, 0, "",
         "Discovery request from 192.168.7.7 ignored: not from a directly connected subnet."},
        {"an IPv6 source", words({1337, 7100}), "::1", 0.6, 0, "",
         "Discovery request from ::1 ignored: not from a directly connected subnet."},
        {"again within a second", words({1337, 7102}), "10.213.0.2", 0.99, 0, "",
         "Discovery request from 10.213.0.2 ignored: answered less than a second ago."},
        {"again a second later", words({1337, 7102}), "10.213.0.2", 1.0, 7102,
         got + "10.213.0.2:7102, replying...", ""},
        {"a refused request does not count against the source", words({1337, 7100}), "10.213.0.5",
         0.7, 7100, got + "10.213.0.5:7100, replying...", ""},
    };

    NetworkingInstance networking;
    // One listener for all rows, because the limit per source is part of what they check; a new
    // one for each row would have nothing to remember.
    DiscoveryPacketListener listener(7777, nullptr);
    const LocalSubnets subnets = testSubnets();
    for (const RequestCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IPAddress source(c.source);
        const DiscoveryPacketListener::Outcome out =
            listener.handleDatagram(c.datagram.data(), c.datagram.size(), source, subnets, c.now_s);
        EXPECT_EQ(out.report, c.report);
        EXPECT_EQ(out.console_line, c.console_line);
        EXPECT_EQ(out.answer, c.answer_port != 0);
        if (c.answer_port != 0)
        {
            EXPECT_EQ(out.address, source);
            EXPECT_EQ(out.port, c.answer_port);
            // The answer is two words, 1234 and the master port given to the listener's
            // constructor, whatever length the request had.
            EXPECT_EQ(out.packet.data, words({1234, 7777}));
        }
    }
}

// Guards against a listener that makes room by dropping sources still within their second.
TEST(DiscoveryDatagramTest, TheListenerForgetsOnlySourcesWhoseLimitHasRunOut)
{
    DiscoveryPacketListener listener(7000, nullptr);
    LocalSubnets subnets;
    subnets.add(IPAddress("10.0.0.0"), 8);
    const Bytes request = words({1337, 7100});
    // Many sources within one second, then one of the first again: still limited.
    for (int i = 0; i < 1000; ++i)
    {
        const IPAddress source("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        ASSERT_TRUE(
            listener.handleDatagram(request.data(), request.size(), source, subnets, i * 0.0005)
                .answer);
    }
    EXPECT_FALSE(
        listener.handleDatagram(request.data(), request.size(), IPAddress("10.0.0.0"), subnets, 0.9)
            .answer);
    EXPECT_TRUE(
        listener.handleDatagram(request.data(), request.size(), IPAddress("10.0.0.0"), subnets, 1.0)
            .answer);
}

struct AnswerCase
{
    std::string name;
    Bytes datagram;
    std::string source;
    int master_port; // 0: no message
    std::string report;
};

// The sender's handler is static and keeps nothing between rows, so their order is free. Both
// edges of the port range are tried: 65535 is taken, while 0 and 65536 are refused, the latter
// before it could wrap round to 0.
TEST(DiscoveryDatagramTest, TheSenderTakesOnlyGenuineAnswers)
{
    const AnswerCase cases[] = {
        {"an answer", words({1234, 7777}), "10.213.0.1", 7777, ""},
        {"a second master", words({1234, 7000}), "10.213.0.9", 7000, ""},
        {"2000 bytes", words({1234, 7777}, 2000), "127.0.0.1", 7777, ""},
        {"port 65535", words({1234, 65535}), "10.213.0.1", 65535, ""},
        {"4 bytes", words({1234}), "10.213.0.1", 0, "NetworkingExcep: read past end of packet."},
        {"the request's magic", words({1337, 7100}), "10.213.0.1", 0,
         "UDPSocketExcep: Protocol error."},
        {"port 0", words({1234, 0}), "10.213.0.1", 0,
         "Discovery answer from 10.213.0.1 ignored: master port 0 is not a TCP port."},
        {"port 65536", words({1234, 65536}), "10.213.0.1", 0,
         "Discovery answer from 10.213.0.1 ignored: master port 65536 is not a TCP port."},
        {"another subnet", words({1234, 7777}), "8.8.8.8", 0,
         "Discovery answer from 8.8.8.8 ignored: not from a directly connected subnet."},
    };
    NetworkingInstance networking;
    const LocalSubnets subnets = testSubnets();
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ClientDiscoveryPacketSender::Outcome out =
            ClientDiscoveryPacketSender::handleDatagram(c.datagram.data(), c.datagram.size(),
                                                        IPAddress(c.source), subnets);
        EXPECT_EQ(out.report, c.report);
        // Stops the test on a mismatch, as the lines below use the message.
        ASSERT_EQ(out.message.nonNull(), c.master_port != 0);
        if (out.message.nonNull())
        {
            EXPECT_EQ(out.message->getAddress(), c.source);
            EXPECT_EQ(out.message->getPort(), c.master_port);
            EXPECT_EQ(out.message->className(), "ThreadMessage");
        }
    }
}

TEST(PacketTest, WordsGoMostSignificantByteFirst)
{
    Packet p;
    p.writeUInt32(1337);
    p.writeUInt32(7109);
    p.writeData("\x01\x02", 2);
    // 1337 is 5 * 256 + 57, hence the bytes 0, 0, 5, 0x39; 7109 is 27 * 256 + 197, hence 0, 0,
    // 0x1B, 0xC5. Data written with writeData() follows as it is, without a length before it.
    EXPECT_EQ(p.data, (Bytes{0, 0, 5, 0x39, 0, 0, 0x1B, 0xC5, 1, 2}));
    EXPECT_EQ(p.readUInt32(), 1337u);
    EXPECT_EQ(p.readUInt32(), 7109u);
    // Two bytes are left, too few for a word. The failed read must leave read_index at 8, behind
    // the two words that were read.
    EXPECT_EQ(errorOf([&] { p.readUInt32(); }), "NetworkingExcep: read past end of packet.");
    EXPECT_EQ(p.read_index, 8u);
}

TEST(LocalSubnetsTest, AddressesInAndOutOfTheSubnets)
{
    LocalSubnets s;
    s.add(IPAddress("10.213.0.77"), 24);
    s.add(IPAddress("192.168.1.5"), 32);
    s.add(IPAddress("::1"), 64); // IPv6 subnets are not kept
    s.add(IPAddress("172.16.0.1"), 33);
    const std::pair<std::string, bool> cases[] = {
        {"10.213.0.1", true},         {"10.213.0.255", true}, {"10.213.1.1", false},
        {"192.168.1.5", true},        {"192.168.1.6", false}, {"172.16.0.1", false},
        {"::ffff:10.213.0.1", false}, {"::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.contains(IPAddress(c.first)), c.second) << c.first;

    LocalSubnets everything;
    // A prefix of 0 leaves no bits to compare, so an unrelated address matches.
    everything.add(IPAddress("1.2.3.4"), 0);
    EXPECT_TRUE(everything.contains(IPAddress("200.1.1.1")));

    // The host always has its loopback subnet.
    EXPECT_TRUE(LocalSubnets::ofInterfaces().contains(IPAddress("127.0.0.1")));
}

} // namespace
