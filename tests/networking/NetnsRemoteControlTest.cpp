// The remote-control listener serves this machine only: in a namespace of its own it listens on
// the loopback addresses, so a peer on the bridge and a connection to the namespace's own bridge
// address are refused while 127.0.0.1 and ::1 are served. The listener and the peers run in
// helper processes inside the rig's namespaces; ss (iproute2) lists the listening sockets.

#include "tests/networking/HelperProcess.h"
#include "tests/networking/NetnsRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kPort = "7800";

std::vector<std::string> remoteHelper(const std::vector<std::string>& args)
{
    std::vector<std::string> command{NetnsRig::helperProgram("remote_control_test_helper")};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The local addresses of the TCP sockets listening in the host's namespace, sorted, as ss
// prints them.
std::vector<std::string> listeningAddresses(const NetnsRig& rig, const NetnsRig::Host& host)
{
    HelperProcess ss(rig.commandIn(host, {"ss", "-H", "-l", "-t", "-n"}));
    EXPECT_EQ(ss.finish(), 0) << ss.allText();
    std::vector<std::string> addresses;
    for (const HelperProcess::Line& line : ss.getLines())
    {
        std::istringstream fields(line.text);
        std::string state, receive_queue, send_queue, local;
        fields >> state >> receive_queue >> send_queue >> local;
        addresses.push_back(local);
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// What a peer in `from` that connects to address and sends a resource notice reports.
std::string sendFrom(const NetnsRig& rig, const NetnsRig::Host& from, const std::string& address,
                     const std::string& text)
{
    HelperProcess peer(rig.commandIn(from, remoteHelper({"send", address, kPort, text})));
    const int line = peer.waitForLine("", 25);
    EXPECT_EQ(peer.finish(), 0) << peer.allText();
    return line < 0 ? "(nothing)" : peer.getLines()[(size_t)line].text;
}

std::string refused(const std::string& address)
{
    return "connect ended 0 Could not connect to " + address + ":" + kPort + ": Connection refused";
}

TEST(NetnsRemoteControlTest, OnlyPeersOnTheListenersOwnLoopbackAreServed)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    HelperProcess listener(rig.commandIn(a, remoteHelper({"listen", kPort})));
    ASSERT_GE(listener.waitForLine("bound " + kPort, 10), 0) << listener.allText();

    EXPECT_EQ(listeningAddresses(rig, a),
              (std::vector<std::string>{"[::1]:" + kPort, "[::ffff:127.0.0.1]:" + kPort}));

    struct PeerCase
    {
        std::string name;
        const NetnsRig::Host& from;
        std::string address;
        std::string report;
    };
    const PeerCase cases[] = {
        {"another host on the bridge", b, a.address, refused(a.address)},
        {"the listener's host through its bridge address", a, a.address, refused(a.address)},
        {"the listener's host through IPv4 loopback", a, "127.0.0.1", "sent"},
        {"the listener's host through IPv6 loopback", a, "::1", "sent"},
    };
    for (const PeerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendFrom(rig, c.from, c.address, "via " + c.address), c.report);
    }

    ASSERT_GE(listener.waitForLine("resource: via ::1", 10), 0) << listener.allText();
    EXPECT_EQ(listener.finish(), 0);
    std::vector<std::string> resources;
    for (const HelperProcess::Line& line : listener.getLines())
        if (line.text.rfind("resource: ", 0) == 0)
            resources.push_back(line.text);
    EXPECT_EQ(resources, (std::vector<std::string>{"resource: via 127.0.0.1", "resource: via ::1"}))
        << listener.allText();
}

TEST(NetnsRemoteControlTest, ALoopbackWithoutIPv6IsServedOnIPv4)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    NetnsRig::ip({"netns", "exec", a.ns, "sysctl", "-q", "-w", "net.ipv6.conf.lo.disable_ipv6=1"});
    HelperProcess listener(rig.commandIn(a, remoteHelper({"listen", kPort})));
    ASSERT_GE(listener.waitForLine("bound " + kPort, 10), 0) << listener.allText();

    EXPECT_EQ(listeningAddresses(rig, a), std::vector<std::string>{"[::ffff:127.0.0.1]:" + kPort});
    EXPECT_EQ(sendFrom(rig, a, "127.0.0.1", "via 127.0.0.1"), "sent");
    ASSERT_GE(listener.waitForLine("resource: via 127.0.0.1", 10), 0) << listener.allText();
    EXPECT_EQ(listener.finish(), 0);
}

} // namespace
