// Discovery between hosts made of network namespaces, with the real broadcast address and ports.

#include "foundation/Clock.h"
#include "tests/networking/HelperProcess.h"
#include "tests/networking/NetnsRig.h"

#include <gtest/gtest.h>

namespace
{

// Lines of a helper process begin with a tag such as "log: ", "print: " or "error: ", and the tab
// belongs to the text the sender printed. Finding this line means that the sender has its port,
// and the tests measure time from it.
const char* const listening_7100 = "log: \tListening on port 7100";
const char* const bound = "bound";

TEST(NetnsDiscoveryTest, ASenderFindsTheListenerOnItsBridgeOnly)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    const NetnsRig::Host off_bridge = rig.addHost(false);

    HelperProcess listener(rig.helperCommand(a, {"listener", "7777"}));
    HelperProcess other_listener(rig.helperCommand(off_bridge, {"listener", "7777"}));
    // Both listeners must be bound before the sender starts. Its first request goes out at once,
    // and one that nobody hears is followed by another only 5 s later.
    ASSERT_GE(listener.waitForLine(bound, 10), 0) << listener.allText();
    ASSERT_GE(other_listener.waitForLine(bound, 10), 0) << other_listener.allText();

    HelperProcess sender(rig.helperCommand(b, {"sender"}));
    const int listening = sender.waitForLine(listening_7100, 10);
    ASSERT_GE(listening, 0) << sender.allText();
    // The search starts at the index of the listening line, so an earlier line cannot match. The
    // result is again an index into getLines(), or negative on a timeout.
    const int found = sender.waitForLine("master: ", 2.5, listening);
    ASSERT_GE(found, 0) << sender.allText();
    EXPECT_EQ(sender.getLines()[found].text, "master: 10.213.0.1 7777");
    EXPECT_LT(sender.getLines()[found].time - sender.getLines()[listening].time, 2.0);

    // Nothing more before the next request, 5 s after the first.
    sender.collectFor(1.5);
    // Takes in what the listeners have written so far, without waiting for more.
    listener.collectFor(0);
    other_listener.collectFor(0);
    EXPECT_EQ(sender.linesContaining("master: ").size(), 1u) << sender.allText();
    EXPECT_EQ(
        listener.linesContaining("Got discovery packet from 10.213.0.2:7100, replying...").size(),
        1u)
        << listener.allText();
    // The listener off the bridge may show neither a reply nor an ignored packet: the broadcast
    // must not reach it at all, as opposed to being received and dropped.
    EXPECT_TRUE(other_listener.linesContaining("Got discovery packet").empty())
        << other_listener.allText();
    EXPECT_TRUE(other_listener.linesContaining("ignored").empty()) << other_listener.allText();

    EXPECT_EQ(sender.finish(), 0) << sender.allText();
    EXPECT_EQ(listener.finish(), 0) << listener.allText();
    EXPECT_EQ(other_listener.finish(), 0) << other_listener.allText();
    EXPECT_GE(listener.waitForLine("print: Master Discovery Listener terminated.", 0), 0);
}

TEST(NetnsDiscoveryTest, RequestsComeAtOnceThenEveryFiveSeconds)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    HelperProcess listener(rig.helperCommand(a, {"listener", "7777"}));
    ASSERT_GE(listener.waitForLine(bound, 10), 0) << listener.allText();
    HelperProcess sender(rig.helperCommand(b, {"sender"}));
    const int listening = sender.waitForLine(listening_7100, 10);
    ASSERT_GE(listening, 0) << sender.allText();
    const double start = sender.getLines()[listening].time;

    // Waits for what is left of the 11 s since the sender was listening. This works because the
    // times of the lines and Clock::getMonotonicSeconds() are on the same clock.
    listener.collectFor(start + 11.0 - Clock::getMonotonicSeconds());
    std::vector<double> times;
    // Requests near 0, 5 and 10 s fall inside the window and the next, near 15 s, lies outside,
    // hence three. The cut at 11 s keeps the count right if collecting runs on longer.
    for (size_t i : listener.linesContaining("Got discovery packet from 10.213.0.2:7100"))
        if (listener.getLines()[i].time <= start + 11.0)
            times.push_back(listener.getLines()[i].time - start);
    ASSERT_EQ(times.size(), 3u) << listener.allText();
    EXPECT_LT(times[0], 1.0);
    for (size_t i = 1; i < times.size(); ++i)
    {
        // The upper bound is looser than the lower one, because a busy machine can delay a request
        // or its log line but should hardly bring it forward.
        EXPECT_GT(times[i] - times[i - 1], 4.8) << i;
        EXPECT_LT(times[i] - times[i - 1], 6.0) << i;
    }
    EXPECT_EQ(sender.finish(), 0) << sender.allText();
    EXPECT_EQ(listener.finish(), 0) << listener.allText();
}

TEST(NetnsDiscoveryTest, WithNinePortsHeldTheSenderAnnouncesTheTenth)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    // The ports are held on the sender's own host, since each network namespace has its own set of
    // ports. 7100 to 7108 are nine, which leaves 7109.
    HelperProcess holder(rig.helperCommand(b, {"hold-udp", "7100", "7108"}));
    ASSERT_GE(holder.waitForLine("held", 10), 0) << holder.allText();
    HelperProcess listener(rig.helperCommand(a, {"listener", "7777"}));
    ASSERT_GE(listener.waitForLine(bound, 10), 0) << listener.allText();

    HelperProcess sender(rig.helperCommand(b, {"sender"}));
    ASSERT_GE(sender.waitForLine("log: \tListening on port 7109", 10), 0) << sender.allText();
    ASSERT_GE(sender.waitForLine("master: 10.213.0.1 7777", 5), 0) << sender.allText();
    // The listener's line names port 7109, so the reply goes to the port the sender really got and
    // not to the first of the range.
    EXPECT_GE(listener.waitForLine("Got discovery packet from 10.213.0.2:7109, replying...", 5), 0)
        << listener.allText();
    // One failure for each held port shows that the sender tries them in a single pass.
    for (int port = 7100; port <= 7108; ++port)
        EXPECT_EQ(sender
                      .linesContaining("log: UDPSocketExcep: Error binding socket to port " +
                                       std::to_string(port) + ": Address already in use")
                      .size(),
                  1u)
            << port;
    EXPECT_EQ(sender.finish(), 0) << sender.allText();
    EXPECT_EQ(listener.finish(), 0) << listener.allText();
    EXPECT_EQ(holder.finish(), 0) << holder.allText();
}

TEST(NetnsDiscoveryTest, WithAllTenPortsHeldTheSenderReportsAndEnds)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host b = rig.addHost();
    HelperProcess holder(rig.helperCommand(b, {"hold-udp", "7100", "7109"}));
    ASSERT_GE(holder.waitForLine("held", 10), 0) << holder.allText();

    HelperProcess sender(rig.helperCommand(b, {"sender"}));
    // The sender ends by itself here, so its output is complete before it is compared. No listener
    // is needed, as no request is ever sent.
    ASSERT_GE(sender.waitForLine("sender ended", 10), 0) << sender.allText();
    // The full output in order: the start, ten refused ports, the error for the host and the end,
    // 13 lines in all. Anything printed in between fails the comparison.
    std::vector<std::string> expected = {"log: ClientDiscoveryPacketSender thread started."};
    for (int port = 7100; port <= 7109; ++port)
        expected.push_back("log: UDPSocketExcep: Error binding socket to port " +
                           std::to_string(port) + ": Address already in use");
    expected.push_back("error: Failed to bind ClientDiscoveryPacketSender UDP listen socket to a "
                       "port.");
    expected.push_back("sender ended");
    std::vector<std::string> got;
    for (const HelperProcess::Line& l : sender.getLines())
        got.push_back(l.text);
    EXPECT_EQ(got, expected);
    // Running out of ports is reported as an error line, yet the helper still exits with status 0.
    EXPECT_EQ(sender.finish(), 0) << sender.allText();
    EXPECT_EQ(holder.finish(), 0) << holder.allText();
}

} // namespace
