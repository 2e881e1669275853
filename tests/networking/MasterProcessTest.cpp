// The master's server in a process of its own (the test helper): running out of file
// descriptors, and a slave whose link goes down while the server stops (in namespaces).

#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "networking/MySocket.h"
#include "tests/networking/HelperProcess.h"
#include "tests/networking/NetnsRig.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

std::string helperPath()
{
    return FileUtils::join(FileUtils::getDirectory(PlatformUtils::getFullPathToCurrentExecutable()),
                           "networking_test_helper");
}

int boundPort(HelperProcess& master)
{
    const int line = master.waitForLine("bound ", 10.0);
    if (line < 0)
        return -1;
    return std::atoi(master.getLines()[line].text.substr(6).c_str());
}

} // namespace

TEST(MasterProcessTest, RunningOutOfDescriptorsIsLoggedAndTheServerGoesOn)
{
    NetworkingInstance networking;
    // Room for the standard streams, the listener and a few connections.
    HelperProcess master({helperPath(), "master", "0", "12"});
    const int port = boundPort(master);
    ASSERT_GT(port, 0) << master.allText();

    // One connection served from its hello to its end while descriptors are free. The
    // sanitizers' runtime checks the type of an object the first time a call on it is checked,
    // and needs a pipe for that: in a process without a free descriptor it reports a fault that
    // is not there. Afterwards every call the connections make is a known one.
    {
        RefPtr<MySocket> first = new MySocket("127.0.0.1", port);
        first->writeUInt32(1337);
        EXPECT_EQ(first->readUInt32(), 1337u);
        first->close();
        ASSERT_GE(master.waitForLine("print: Dropping connection to slave.", 10.0), 0)
            << master.allText();
        master.collectFor(0.2);
    }

    std::vector<RefPtr<MySocket>> clients;
    for (int i = 0; i < 16; ++i)
        clients.push_back(new MySocket("127.0.0.1", port));
    const std::string failure = "print: Render Master Server: accept failed: Too many open files";
    ASSERT_GE(master.waitForLine(failure, 10.0), 0) << master.allText();

    // Descriptors come free as slaves leave, and the waiting connections are served.
    for (RefPtr<MySocket>& c : clients)
        c->close();
    clients.clear();
    master.collectFor(1.0);
    const size_t served_before = master.linesContaining("Network slave connected").size();
    RefPtr<MySocket> late = new MySocket("127.0.0.1", port);
    late->writeUInt32(1337);
    EXPECT_EQ(late->readUInt32(), 1337u);
    late->close();
    master.collectFor(0.5);
    EXPECT_GT(master.linesContaining("Network slave connected").size(), served_before);
    // A repeated failure is logged once, not at every retry.
    EXPECT_LE(master.linesContaining(failure).size(), 2u);
    EXPECT_EQ(master.finish(), 0) << master.allText();
    EXPECT_EQ(master.linesContaining("print: Render Master Server terminated.").size(), 1u);
}

TEST(MasterProcessTest, ASlaveWhoseLinkWentDownIsCutOffWithinTheKillGrace)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost();
    const NetnsRig::Host b = rig.addHost();
    HelperProcess master(rig.helperCommand(a, {"master", "7777", "0"}));
    ASSERT_EQ(boundPort(master), 7777) << master.allText();
    HelperProcess slave(rig.helperCommand(b, {"fake-slave", a.address, "7777", "serve"}));
    ASSERT_GE(slave.waitForLine("opened", 10.0), 0) << slave.allText();

    rig.setLinkDown(b);
    const int stopped = [&]
    {
        // Closing the master's standard input stops it; its last line says how long that took.
        master.finish(20.0);
        const std::vector<size_t> lines = master.linesContaining("stopped after ");
        return lines.empty() ? -1 : (int)lines[0];
    }();
    ASSERT_GE(stopped, 0) << master.allText();
    const double seconds = std::atof(master.getLines()[(size_t)stopped].text.substr(14).c_str());
    EXPECT_GE(seconds, 9.5) << master.allText();
    EXPECT_LT(seconds, 11.0) << master.allText();
    EXPECT_EQ(master.linesContaining("print: Telling client to send last frame...").size(), 1u);
    EXPECT_EQ(master.linesContaining("print: ClientProxy: MySocketExcep: Read timed out").size(),
              1u)
        << master.allText();
    // The slave still waits for the master, behind its dead link.
    kill(slave.getPid(), SIGKILL);
    EXPECT_EQ(slave.finish(), -1);
}
