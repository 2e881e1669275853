// TCP faults that need another host: a peer whose link goes down and an address that never
// answers. The sockets run in helper processes inside the rig's namespaces.

#include "foundation/Clock.h"
#include "tests/networking/HelperProcess.h"
#include "tests/networking/NetnsRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// The number after prefix in line.
double numberAfter(const std::string& line, const std::string& prefix)
{
    // The line must start with prefix. atof stops at the first character that cannot belong to the
    // number, so "connect ended 20.1 0 Could not" gives 20.1; text without a number gives 0.
    return std::atof(line.substr(prefix.size()).c_str());
}

// What follows the number after prefix in line.
std::string textAfterNumber(const std::string& line, const std::string& prefix)
{
    // The search starts behind the prefix because the prefix contains spaces itself. "connect
    // ended 20.1 0 Could not" gives "0 Could not".
    const size_t space = line.find(' ', prefix.size());
    return space == std::string::npos ? "" : line.substr(space + 1);
}

TEST(NetnsSocketTest, KeepAliveFindsAPeerWhoseLinkWentDown)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    HelperProcess server(rig.helperCommand(a, {"tcp-listen", "7777"}));
    ASSERT_GE(server.waitForLine("listening", 10), 0) << server.allText();
    HelperProcess client(rig.helperCommand(b, {"tcp-keepalive", a.address, "7777", "2"}));
    ASSERT_GE(client.waitForLine("connected", 10), 0) << client.allText();
    // Both ends must have reported the connection before the link drops, or the test could end up
    // measuring a failed connect instead of a dead peer.
    ASSERT_GE(server.waitForLine("accepted", 10), 0) << server.allText();

    // Taken before the link goes down, so the measured time also includes running ip and cannot
    // come out too short.
    const double down = Clock::getMonotonicSeconds();
    // The server process lives on, but no FIN or RST from it can reach the client. Unanswered
    // keep-alive probes are what is left to end the blocked read.
    rig.setLinkDown(a);
    const int ended = client.waitForLine("read ended", 20);
    ASSERT_GE(ended, 0) << client.allText();
    EXPECT_EQ(client.getLines()[ended].text, "read ended: 3 Read failed: Connection timed out");
    EXPECT_LT(client.getLines()[ended].time - down, 12.0);
    EXPECT_EQ(client.finish(), 0) << client.allText();
    EXPECT_EQ(server.finish(), 0) << server.allText();
}

TEST(NetnsSocketTest, CloseFromAnotherThreadEndsABlockedConnect)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host b = rig.addHost();
    rig.addUnansweredNeighbour(b, "10.213.0.250");
    HelperProcess client(
        rig.helperCommand(b, {"tcp-connect-close", "10.213.0.250", "7777", "0.5"}));
    const std::string prefix = "connect ended after close ";
    const int ended = client.waitForLine(prefix, 10);
    ASSERT_GE(ended, 0) << client.allText();
    const std::string line = client.getLines()[ended].text;
    // The helper's number counts from the close, not from the start of the connect, so the 0.5
    // passed above does not use up this limit.
    EXPECT_LT(numberAfter(line, prefix), 0.2) << line;
    EXPECT_EQ(textAfterNumber(line, prefix),
              "0 Could not connect to 10.213.0.250:7777: Software caused connection abort");
    EXPECT_EQ(client.finish(), 0) << client.allText();
}

TEST(NetnsSocketTest, AConnectNobodyAnswersGivesUpAfterTwentySeconds)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host b = rig.addHost();
    rig.addUnansweredNeighbour(b, "10.213.0.250");
    HelperProcess client(rig.helperCommand(b, {"tcp-connect", "10.213.0.250", "7777"}));
    const std::string prefix = "connect ended ";
    // Waits longer than the 22 seconds allowed below, so a connect that gives up somewhat late
    // fails on its printed time rather than on a missing line.
    const int ended = client.waitForLine(prefix, 28);
    ASSERT_GE(ended, 0) << client.allText();
    const std::string line = client.getLines()[ended].text;
    // Linux by default retries an unanswered connect for about two minutes, so ending near 20
    // seconds shows that a shorter limit is in force.
    EXPECT_GE(numberAfter(line, prefix), 19.9) << line;
    EXPECT_LT(numberAfter(line, prefix), 22.0) << line;
    EXPECT_EQ(textAfterNumber(line, prefix),
              "0 Could not connect to 10.213.0.250:7777: Connection timed out");
    EXPECT_EQ(client.finish(), 0) << client.allText();
}

} // namespace
